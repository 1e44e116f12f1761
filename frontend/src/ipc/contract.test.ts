import { describe, expect, it } from 'vitest';
import {
  fieldKey,
  generate,
  readContract,
  readGenerated,
  type ContractArg,
  type ContractType,
} from '../../scripts/gen-ipc-types.mjs';

const contract = readContract();
const PRIMITIVES = new Set(['string', 'boolean', 'integer', 'null', 'json']);
const ARG_KINDS = new Set(['text', 'flag', 'u32', 'i32', 'u64', 'text_list', 'record_list']);
const LANES = new Set(['command', 'run', 'async']);

// Every record name a type mentions.
function referenced(type: ContractType): string[] {
  if (typeof type === 'string') return PRIMITIVES.has(type) ? [] : [type];
  if ('list' in type) return referenced(type.list);
  if ('nullable' in type) return referenced(type.nullable);
  if ('anyOf' in type) return type.anyOf.flatMap(referenced);
  return [];
}

const commandEntries = Object.entries(contract.commands);
const builtinEntries = Object.entries(contract.builtins);
const recordEntries = Object.entries(contract.records);

describe('the IPC contract', () => {
  it('is what contract.gen.ts was generated from', () => {
    expect(readGenerated()).toBe(generate(contract));
  });

  it.each(commandEntries)('command %s has a lane and well-formed arguments', (_name, spec) => {
    expect(LANES.has(spec.lane ?? '')).toBe(true);
    checkArgs(spec.args, ARG_KINDS);
  });

  it.each(builtinEntries)('built-in %s is a plugin command with well-formed arguments', (name, spec) => {
    expect(name).toMatch(/^plugin:[a-z]+\|[a-z_]+$/);
    expect(spec.lane).toBeUndefined();
    checkArgs(spec.args, new Set([...ARG_KINDS, 'record']));
  });

  it('defines every record that a reply, an argument, an event or a field names', () => {
    const uses: [string, string][] = [
      ...[...commandEntries, ...builtinEntries].flatMap(([name, spec]) => [
        ...referenced(spec.reply).map((r): [string, string] => [name, r]),
        ...spec.args.flatMap((a) => (a.record ? [[`${name}.${a.key}`, a.record] as [string, string]] : [])),
      ]),
      ...Object.entries(contract.events).flatMap(([name, type]) => referenced(type).map((r): [string, string] => [name, r])),
      ...recordEntries.flatMap(([name, spec]) => [
        ...Object.entries(spec.fields ?? {}).flatMap(([key, type]) =>
          referenced(type).map((r): [string, string] => [`${name}.${key}`, r]),
        ),
        ...(spec.alias ? referenced(spec.alias).map((r): [string, string] => [name, r]) : []),
      ]),
    ];
    expect(uses.filter(([, record]) => !(record in contract.records))).toEqual([]);
  });

  it.each(recordEntries)('record %s has either fields with unique names or one alias', (name, spec) => {
    expect(name).toMatch(/^[A-Z][A-Za-z0-9]*$/);
    expect(Boolean(spec.fields) !== Boolean(spec.alias)).toBe(true);
    const names = Object.keys(spec.fields ?? {}).map((k) => fieldKey(k).name);
    expect(new Set(names).size).toBe(names.length);
    if (spec.fields) expect(names.length).toBeGreaterThan(0);
  });

  it('lists the events, named in kebab case', () => {
    const events = Object.keys(contract.events);
    expect(events).toEqual(expect.arrayContaining(['shell-output', 'shell-run-progress', 'window-mode-changed']));
    for (const event of events) expect(event).toMatch(/^[a-z]+(-[a-z]+)+$/);
  });
});

function checkArgs(args: ContractArg[], kinds: Set<string>) {
  const keys = args.map((a) => a.key);
  expect(new Set(keys).size).toBe(keys.length);
  for (const arg of args) {
    expect(arg.key).toMatch(/^[a-z][A-Za-z0-9]*$/);
    expect(kinds.has(arg.kind)).toBe(true);
    expect(Boolean(arg.record)).toBe(arg.kind === 'record_list' || arg.kind === 'record');
  }
}
