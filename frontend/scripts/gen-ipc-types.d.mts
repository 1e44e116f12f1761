export type ContractType =
  | string
  | { list: ContractType }
  | { nullable: ContractType }
  | { oneOf: string[] }
  | { literal: unknown }
  | { anyOf: ContractType[] };

export interface ContractArg {
  key: string;
  kind: string;
  optional?: boolean;
  record?: string;
}

export interface ContractCommand {
  lane?: string;
  args: ContractArg[];
  reply: ContractType;
}

export interface ContractRecord {
  doc?: string;
  fields?: Record<string, ContractType>;
  alias?: ContractType;
}

export interface Contract {
  about?: string;
  commands: Record<string, ContractCommand>;
  builtins: Record<string, ContractCommand>;
  events: Record<string, ContractType>;
  records: Record<string, ContractRecord>;
}

export const contractPath: string;
export const outputPath: string;
export function fieldKey(key: string): { name: string; optional: boolean };
export function tsType(type: ContractType): string;
export function argType(arg: ContractArg): string;
export function generate(contract: Contract): string;
export function readContract(): Contract;
export function readGenerated(): string;
