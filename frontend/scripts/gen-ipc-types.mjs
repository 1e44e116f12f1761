// Writes src/ipc/contract.gen.ts from the checked-in IPC contract (contract/ipc.json at the
// repository root). Run: node scripts/gen-ipc-types.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const contractPath = resolve(here, '../../contract/ipc.json');
export const outputPath = resolve(here, '../src/ipc/contract.gen.ts');

const PRIMITIVES = { string: 'string', boolean: 'boolean', integer: 'number', null: 'null', json: 'unknown' };
const ARG_KINDS = {
  text: 'string',
  flag: 'boolean',
  u32: 'number',
  i32: 'number',
  u64: 'number',
  text_list: 'string[]',
};

const quote = (text) => `'${String(text).replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`;
const isIdentifier = (key) => /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(key);
const propertyName = (key) => (isIdentifier(key) ? key : quote(key));

/** Splits a record field key into its name and whether it may be left out. */
export function fieldKey(key) {
  return key.endsWith('?') ? { name: key.slice(0, -1), optional: true } : { name: key, optional: false };
}

/** The TS type of a contract type. */
export function tsType(type) {
  if (typeof type === 'string') {
    return PRIMITIVES[type] ?? type;
  }
  if ('list' in type) {
    const inner = tsType(type.list);
    return /^[A-Za-z0-9_]+$/.test(inner) ? `${inner}[]` : `Array<${inner}>`;
  }
  if ('nullable' in type) return `${tsType(type.nullable)} | null`;
  if ('oneOf' in type) return type.oneOf.map(quote).join(' | ');
  if ('literal' in type) return typeof type.literal === 'string' ? quote(type.literal) : JSON.stringify(type.literal);
  if ('anyOf' in type) return type.anyOf.map(tsType).join(' | ');
  throw new Error(`unknown contract type ${JSON.stringify(type)}`);
}

/** The TS type of one argument; an optional argument may also be sent as null. */
export function argType(arg) {
  const base = arg.kind === 'record_list' ? `${arg.record}[]` : arg.kind === 'record' ? arg.record : ARG_KINDS[arg.kind];
  if (!base) throw new Error(`unknown argument kind ${arg.kind} of ${arg.key}`);
  return arg.optional ? `${base} | null` : base;
}

function argsType(args, indent) {
  if (args.length === 0) return 'Record<string, never>';
  const lines = args.map((a) => `${indent}  ${propertyName(a.key)}${a.optional ? '?' : ''}: ${argType(a)};`);
  return `{\n${lines.join('\n')}\n${indent}}`;
}

function doc(text, indent = '') {
  return text ? `${indent}/** ${text} */\n` : '';
}

function record(name, spec) {
  if (spec.alias) return `${doc(spec.doc)}export type ${name} = ${tsType(spec.alias)};\n`;
  const fields = Object.entries(spec.fields).map(([key, type]) => {
    const { name: field, optional } = fieldKey(key);
    return `  ${propertyName(field)}${optional ? '?' : ''}: ${tsType(type)};`;
  });
  return `${doc(spec.doc)}export interface ${name} {\n${fields.join('\n')}\n}\n`;
}

function commandTable(name, entries, comment) {
  const lines = Object.entries(entries).map(
    ([cmd, spec]) =>
      `  ${propertyName(cmd)}: {\n    args: ${argsType(spec.args, '    ')};\n    reply: ${tsType(spec.reply)};\n  };`,
  );
  return `${doc(comment)}export interface ${name} {\n${lines.join('\n')}\n}\n`;
}

/** The whole generated module for a parsed contract. */
export function generate(contract) {
  const parts = [
    '// Generated from contract/ipc.json by scripts/gen-ipc-types.mjs. Do not edit by hand.\n',
    ...Object.entries(contract.records).map(([name, spec]) => record(name, spec)),
    commandTable('Commands', contract.commands, 'The native commands: arguments and reply of each.'),
    commandTable('Builtins', contract.builtins, 'The window shell\'s built-in commands the page calls.'),
    `/** The native events and their payloads. */\nexport interface Events {\n${Object.entries(contract.events)
      .map(([event, type]) => `  ${propertyName(event)}: ${tsType(type)};`)
      .join('\n')}\n}\n`,
    `/** The lane each native command runs on. */\nexport const COMMAND_LANES = {\n${Object.entries(contract.commands)
      .map(([cmd, spec]) => `  ${propertyName(cmd)}: ${quote(spec.lane)},`)
      .join('\n')}\n} as const;\n`,
  ];
  return parts.join('\n');
}

export function readContract() {
  return JSON.parse(readFileSync(contractPath, 'utf8'));
}

/** The checked-in generated module. */
export function readGenerated() {
  return readFileSync(outputPath, 'utf8');
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeFileSync(outputPath, generate(readContract()));
  console.log(`wrote ${outputPath}`);
}
