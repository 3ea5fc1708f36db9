// quilmox --dap, driven by the Debug Adapter Protocol's reference test
// client on the bundled demo cartridge, as an editor would drive it: a
// breakpoint on the source line that moves the ship, stepping, the ship's X
// in the variables, stepping back, running back to the previous hit, a
// conditional breakpoint, and the console's whowrote from the REPL.
//
//   QUILMOX=build/quilmox DEMO=build/demo/quilmox-demo.nes DEMO_SOURCE=demo/demo.s node --test dap.test.js
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const quilmox = process.env.QUILMOX;
const demo = process.env.DEMO;
const source = path.resolve(process.env.DEMO_SOURCE);
// Every exchange is written here, for the record of a session.
const transcript = process.env.TRANSCRIPT;

// The source line that stores the ship's new X when Right is held: the first
// `sta ship_x` inside move_ship.
function shipMoveLine() {
  const lines = fs.readFileSync(source, 'utf8').split('\n');
  const start = lines.findIndex((l) => l.startsWith('.proc move_ship'));
  const at = lines.findIndex((l, i) => i > start && /^\s+sta ship_x/.test(l));
  assert.ok(start >= 0 && at > start, 'move_ship and its sta ship_x are in demo.s');
  return at + 1;
}

async function client() {
  const dc = new DebugClient(quilmox, '--dap', 'quilmox', {
    env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' },
  });
  dc.defaultTimeout = 20000;
  if (transcript) {
    const log = fs.createWriteStream(transcript, { flags: 'a' });
    const send = dc.send.bind(dc);
    dc.send = (command, args) => {
      log.write(`--> ${command} ${JSON.stringify(args ?? {})}\n`);
      return send(command, args).then((response) => {
        log.write(`<-- ${command} ${JSON.stringify(response.body ?? {})}\n`);
        return response;
      });
    };
    dc.on('stopped', (e) => log.write(`<-- event stopped ${JSON.stringify(e.body)}\n`));
  }
  await dc.start();
  return dc;
}

async function variable(dc, scopeName, name) {
  const frames = await dc.stackTraceRequest({ threadId: 1 });
  const scopes = await dc.scopesRequest({ frameId: frames.body.stackFrames[0].id });
  const scope = scopes.body.scopes.find((s) => s.name === scopeName);
  assert.ok(scope, `a ${scopeName} scope`);
  const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
  const found = vars.body.variables.find((v) => v.name === name);
  assert.ok(found, `${name} in ${scopeName}`);
  return found.value;
}

async function topFrame(dc) {
  const frames = await dc.stackTraceRequest({ threadId: 1 });
  return frames.body.stackFrames[0];
}

// Launches the demo with Right held (a cheat on the pad byte, typed in the
// REPL as on the console: Right and A, since the demo's pad loop reads the
// byte until a set bit 7 shifts out), with breakpoints set before the game runs.
async function launch(dc, breakpoints) {
  await dc.initializeRequest({ adapterID: 'quilmox', linesStartAt1: true, columnsStartAt1: true });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: demo });
  await initialized;
  const pad = await dc.evaluateRequest({ expression: 'pad', context: 'hover' });
  const padAddress = /0x([0-9A-F]{4})/.exec(pad.body.result.split(' at ').pop())[1];
  await dc.evaluateRequest({ expression: `cheat 0x${padAddress} 0x81`, context: 'repl' });
  const set = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints });
  await dc.configurationDoneRequest();
  return set.body.breakpoints;
}

test('a breakpoint on the ship-moving line, steps forward and back, reverse-continue and whowrote', async () => {
  const dc = await client();
  try {
    const line = shipMoveLine();
    const stopped = dc.waitForEvent('stopped');
    const set = await launch(dc, [{ line }]);
    assert.strictEqual(set[0].verified, true);
    assert.strictEqual(set[0].line, line);
    assert.strictEqual((await stopped).body.reason, 'breakpoint');

    const first = await topFrame(dc);
    assert.strictEqual(first.line, line);
    assert.strictEqual(path.basename(first.source.path), 'demo.s');
    assert.match(first.name, /move_ship/);
    const aAtHit = await variable(dc, 'Registers', 'A');
    const xBefore = await variable(dc, 'Symbols', 'ship_x');

    // next: the store runs, the next line with code is shown.
    let step = dc.waitForEvent('stopped');
    await dc.nextRequest({ threadId: 1 });
    assert.strictEqual((await step).body.reason, 'step');
    const after = await topFrame(dc);
    assert.ok(after.line > line, `next went on to a later line (${after.line})`);
    assert.notStrictEqual(await variable(dc, 'Symbols', 'ship_x'), xBefore, 'the store changed ship_x');

    // stepBack: the previous line, with the values from before.
    step = dc.waitForEvent('stopped');
    await dc.stepBackRequest({ threadId: 1 });
    await step;
    assert.strictEqual((await topFrame(dc)).line, line);
    assert.strictEqual(await variable(dc, 'Registers', 'A'), aAtHit);
    assert.strictEqual(await variable(dc, 'Symbols', 'ship_x'), xBefore);

    // continue to the next frame's hit, then back to this one.
    step = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    await step;
    const xSecond = await variable(dc, 'Symbols', 'ship_x');
    assert.notStrictEqual(xSecond, xBefore, 'a frame later the ship had moved');
    step = dc.waitForEvent('stopped');
    await dc.reverseContinueRequest({ threadId: 1 });
    assert.strictEqual((await step).body.reason, 'breakpoint');
    assert.strictEqual((await topFrame(dc)).line, line);
    assert.strictEqual(await variable(dc, 'Symbols', 'ship_x'), xBefore);

    // The console's whowrote, from the REPL, names the source line.
    step = dc.waitForEvent('stopped');
    await dc.continueRequest({ threadId: 1 });
    await step;
    const who = await dc.evaluateRequest({ expression: 'whowrote ship_x', context: 'repl' });
    assert.match(who.body.result, new RegExp(`written by STA ship_x .*demo\\.s:${line}\\)`));
  } finally {
    await dc.stop();
  }
});

test('a conditional breakpoint stops only where its condition holds; a bad one is refused', async () => {
  const dc = await client();
  try {
    const line = shipMoveLine();
    const stopped = dc.waitForEvent('stopped');
    const set = await launch(dc, [{ line, condition: 'A >= 0x40' }]);
    assert.strictEqual(set[0].verified, true);
    await stopped;
    // The ship starts at $20 and moves 2 a frame: A holds the new X.
    const a = parseInt((await variable(dc, 'Registers', 'A')).slice(1), 16);
    assert.strictEqual(a, 0x40, 'the first pass with A >= $40');

    const refused = await dc.setBreakpointsRequest({
      source: { path: source },
      breakpoints: [{ line, condition: 'A >= && 3' }],
    });
    assert.strictEqual(refused.body.breakpoints[0].verified, false);
    assert.match(refused.body.breakpoints[0].message, /Invalid condition|expected/);
  } finally {
    await dc.stop();
  }
});

test('instruction and data breakpoints, memory and disassembly', async () => {
  const dc = await client();
  try {
    await dc.initializeRequest({ adapterID: 'quilmox' });
    await dc.launchRequest({ program: demo });
    const hover = await dc.evaluateRequest({ expression: 'ship_x', context: 'hover' });
    const shipX = /0x([0-9A-F]{4})$/.exec(hover.body.result)[1];
    const info = await dc.dataBreakpointInfoRequest({ name: 'ship_x' });
    assert.strictEqual(info.body.dataId, `0x${shipX}`);
    const pad = await dc.evaluateRequest({ expression: 'pad', context: 'hover' });
    const padAddress = /0x([0-9A-F]{4})$/.exec(pad.body.result)[1];
    await dc.evaluateRequest({ expression: `cheat 0x${padAddress} 0x81`, context: 'repl' });
    await dc.setDataBreakpointsRequest({ breakpoints: [{ dataId: info.body.dataId, accessType: 'write' }] });
    const stopped = dc.waitForEvent('stopped');
    await dc.configurationDoneRequest();
    assert.strictEqual((await stopped).body.reason, 'data breakpoint');

    const memory = await dc.send('readMemory', { memoryReference: `0x${shipX}`, count: 1 });
    assert.strictEqual(Buffer.from(memory.body.data, 'base64').length, 1);
    const registers = await dc.send('readMemory', { memoryReference: '0x2000', count: 8 });
    assert.strictEqual(registers.body.unreadableBytes, 8, 'the PPU registers are not read');

    const frame = await topFrame(dc);
    const code = await dc.send('disassemble', {
      memoryReference: frame.instructionPointerReference,
      instructionCount: 4,
    });
    assert.strictEqual(code.body.instructions.length, 4);
    assert.strictEqual(code.body.instructions[0].address, frame.instructionPointerReference);
  } finally {
    await dc.stop();
  }
});

test('malformed requests get errors, and the session goes on', async () => {
  const dc = await client();
  try {
    await dc.initializeRequest({ adapterID: 'quilmox' });
    await assert.rejects(dc.send('launch', {}), /program/);
    await assert.rejects(dc.send('stackTrace', { threadId: 1 }), /launch/);
    await dc.launchRequest({ program: demo });
    await assert.rejects(dc.send('noSuchRequest', {}), /unsupported/);
    await assert.rejects(dc.send('readMemory', { memoryReference: 'nowhere', count: 4 }), /not an address/);
    // A field of the wrong type is an error that names it, never a default.
    await assert.rejects(dc.send('setBreakpoints', { source: 7, breakpoints: [] }), /"source" must be an object/);
    await assert.rejects(dc.send('setBreakpoints', { source: { path: source }, breakpoints: 'x' }),
      /"breakpoints" must be an array/);
    const threads = await dc.threadsRequest();
    assert.strictEqual(threads.body.threads.length, 1);
  } finally {
    await dc.stop();
  }
});

test('quit in the debug console is answered, then terminated is sent and the adapter ends', async () => {
  const dc = await client();
  await dc.initializeRequest({ adapterID: 'quilmox' });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: demo });
  await initialized;
  await dc.configurationDoneRequest();
  const terminated = dc.waitForEvent('terminated');
  const answer = await dc.evaluateRequest({ expression: 'quit', context: 'repl' });
  assert.strictEqual(answer.success, true);
  await terminated;
  const exited = await new Promise((resolve) => {
    if (dc._adapterProcess.exitCode !== null) resolve(dc._adapterProcess.exitCode);
    else dc._adapterProcess.on('exit', (code) => resolve(code));
  });
  assert.strictEqual(exited, 0);
});

// The bench program trips every detector once, each on a line marked
// "trips NAME", when B is held: its pad byte is set once read_pad returns.
test('exception filters: every detector is one, and each finding stops the run with its text', async () => {
  const bench = process.env.BENCH;
  const benchSource = fs.readFileSync(process.env.BENCH_SOURCE, 'utf8').split('\n');
  const dc = await client();
  try {
    const init = await dc.initializeRequest({ adapterID: 'quilmox' });
    const filters = init.body.exceptionBreakpointFilters;
    const names = filters.map((f) => f.filter);
    assert.deepStrictEqual(names, ['uninit', 'vram-busy', 'dma-busy', 'brk', 'jam', 'stack', 'rom-write', 'warmup']);
    assert.strictEqual(filters.find((f) => f.filter === 'brk').label, 'BRK executed');
    assert.strictEqual(filters.find((f) => f.filter === 'jam').label, 'CPU jammed');
    const initialized = dc.waitForEvent('initialized');
    await dc.launchRequest({ program: bench, debugInfo: bench.replace(/\.nes$/, '.dbg') });
    await initialized;
    const set = await dc.send('setExceptionBreakpoints', { filters: [...names, 'nonsense', 'all'] });
    assert.deepStrictEqual(set.body.breakpoints.map((b) => b.verified), [...names.map(() => true), false, false]);
    assert.match(set.body.breakpoints[names.length].message, /not an exception filter: nonsense/);
    await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'read_pad' }] });
    let stopped = dc.waitForEvent('stopped');
    await dc.configurationDoneRequest();
    assert.strictEqual((await stopped).body.reason, 'breakpoint');
    await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
    stopped = dc.waitForEvent('stopped');
    await dc.send('stepOut', { threadId: 1 });
    await stopped;
    const buttons = /0x([0-9A-F]{4})$/.exec((await dc.evaluateRequest({ expression: 'buttons', context: 'hover' })).body.result)[1];
    await dc.evaluateRequest({ expression: `setmem 0x${buttons} 0x40`, context: 'repl' });
    // Each stop names its detector and the line marked for it.
    const seen = [];
    while (!seen.includes('jam')) {
      const stop = (await continueToStop(dc)).body;
      assert.strictEqual(stop.reason, 'exception', JSON.stringify(stop));
      const name = /^([a-z-]+): /.exec(stop.description)[1];
      const line = Number(/bench\.s:(\d+)/.exec(stop.description)[1]);
      assert.match(benchSource[line - 1], new RegExp(`trips ${name}$`), stop.description);
      seen.push(name);
      assert.ok(seen.length <= 16, `stops: ${seen}`);
    }
    assert.deepStrictEqual([...new Set(seen)].sort(), [...names].sort());
    // Turned off, and a list of the wrong type refused.
    await dc.send('setExceptionBreakpoints', { filters: [] });
    await assert.rejects(dc.send('setExceptionBreakpoints', { filters: 'brk' }), /"filters" must be an array/);
  } finally {
    await dc.stop();
  }
});

test('a logpoint says its message with its {expressions} each time, and never stops; a bad one is refused', async () => {
  const dc = await client();
  try {
    const said = [];
    let stops = 0;
    dc.on('output', (e) => { if (e.body.category === 'console' && e.body.output.startsWith('ship ')) said.push(e.body.output); });
    dc.on('stopped', () => { stops += 1; });
    const line = shipMoveLine();
    const set = await launch(dc, [
      { line, logMessage: 'ship {ship_x}, A={A}' },
      { line, logMessage: 'ship {nosuchsymbol}' },
      { line, logMessage: 'ship {ship_x' },
    ]);
    assert.strictEqual(set[0].verified, true);
    assert.strictEqual(set[1].verified, false);
    assert.strictEqual(set[2].verified, false);
    assert.match(set[2].message, /without its "}"/);
    const deadline = Date.now() + 15000;
    while (said.length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.ok(said.length >= 3, `said: ${said}`);
    for (const text of said) assert.match(text, /^ship .*0x[0-9A-F]+.*, A=\d+ \(0x[0-9A-F]+\)\n$/);
    assert.notStrictEqual(said[0], said[2], 'each time with the values of then');
    assert.strictEqual(stops, 0, 'a logpoint never stops');
  } finally {
    await dc.stop();
  }
});

test('loadedSources lists the debug info\'s source files, at paths that exist', async () => {
  const dc = await client();
  try {
    await launch(dc, []);
    const loaded = await dc.send('loadedSources', {});
    const paths = loaded.body.sources.map((s) => s.path);
    assert.ok(paths.some((p) => path.basename(p) === 'demo.s'), `sources: ${paths}`);
    for (const p of paths) assert.ok(fs.existsSync(p), `${p} exists`);
  } finally {
    await dc.stop();
  }
});

// ---- the one debugger, as the editor sees it

// The line of `text` (trimmed, the first after `after` when given), 1-based.
function lineOf(text, after) {
  const lines = fs.readFileSync(source, 'utf8').split('\n');
  const from = after ? lines.findIndex((l) => l.startsWith(after)) : 0;
  const at = lines.findIndex((l, i) => i > from && l.trim().startsWith(text));
  assert.ok(from >= 0 && at > from, `${text} is in demo.s`);
  return at + 1;
}

async function addressOf(dc, symbol) {
  const hover = await dc.evaluateRequest({ expression: symbol, context: 'hover' });
  return /0x([0-9A-F]{4})$/.exec(hover.body.result)[1];
}

// Launches with Right held, sets what `configure` sets, and runs.
async function launchWith(dc, configure) {
  await dc.initializeRequest({ adapterID: 'quilmox', linesStartAt1: true, columnsStartAt1: true });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: demo });
  await initialized;
  await dc.evaluateRequest({ expression: `cheat 0x${await addressOf(dc, 'pad')} 0x81`, context: 'repl' });
  const answers = await configure();
  await dc.configurationDoneRequest();
  return answers;
}

async function continueToStop(dc) {
  const stopped = dc.waitForEvent('stopped');
  await dc.continueRequest({ threadId: 1 });
  return stopped;
}

test('200 breakpoints at once: all verified, and one past the 64th stops', async () => {
  const dc = await client();
  try {
    const stopped = dc.waitForEvent('stopped');
    const set = await launchWith(dc, async () => {
      const nmi = parseInt(await addressOf(dc, 'nmi'), 16);
      // 199 on RAM the demo never runs, then the NMI handler.
      const breakpoints = [];
      for (let i = 0; i < 199; i++) breakpoints.push({ instructionReference: `0x${(0x0700 + i).toString(16)}` });
      breakpoints.push({ instructionReference: `0x${nmi.toString(16)}` });
      return (await dc.send('setInstructionBreakpoints', { breakpoints })).body.breakpoints;
    });
    assert.strictEqual(set.length, 200);
    assert.ok(set.every((b) => b.verified), 'every one verified');
    assert.strictEqual((await stopped).body.reason, 'breakpoint');
    assert.match((await topFrame(dc)).name, /^nmi/);
  } finally {
    await dc.stop();
  }
});

test('a line breakpoint and a conditional function breakpoint on one address both work', async () => {
  const dc = await client();
  try {
    const line = lineOf('lda pad', '.proc move_ship');
    const stopped = dc.waitForEvent('stopped');
    await launchWith(dc, async () => {
      await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line }] });
      await dc.send('setFunctionBreakpoints', { breakpoints: [{ name: 'move_ship', condition: '[ship_x] >= 0x30' }] });
    });
    await stopped;
    const shipX = async () => parseInt((await variable(dc, 'Symbols', 'ship_x')).slice(2, 4), 16);
    assert.ok((await shipX()) < 0x30, 'the line breakpoint stops at the first pass');
    await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
    await continueToStop(dc);
    assert.match((await topFrame(dc)).name, /^move_ship/);
    assert.strictEqual(await shipX(), 0x30, 'the function breakpoint stops where its condition first holds');
  } finally {
    await dc.stop();
  }
});

test('hitCondition "== 4" stops at the 4th hit after the same breakpoints are sent twice more', async () => {
  const dc = await client();
  try {
    const line = shipMoveLine();
    const breakpoints = { source: { path: source }, breakpoints: [{ line, hitCondition: '== 4' }] };
    let stopped = dc.waitForEvent('stopped');
    await launchWith(dc, async () => {
      await dc.setBreakpointsRequest(breakpoints);
      await dc.send('setFunctionBreakpoints', { breakpoints: [{ name: 'read_pad' }] });
    });
    await stopped;
    let sent = 0;
    for (let frames = 0; frames < 10 && (await topFrame(dc)).line !== line; frames++) {
      assert.match((await topFrame(dc)).name, /^read_pad/);
      if (sent < 2) {
        await dc.setBreakpointsRequest(breakpoints);  // as VS Code sends a file's breakpoints again
        sent++;
      }
      stopped = await continueToStop(dc);
    }
    assert.strictEqual(sent, 2);
    assert.strictEqual((await topFrame(dc)).line, line);
    // The ship starts at $20 and moves 2 a frame: A holds the new X.
    assert.strictEqual(await variable(dc, 'Registers', 'A'), '$28', 'the 4th store, not a later one');
  } finally {
    await dc.stop();
  }
});

test('inside the NMI handler the stack shows the handler, the routine it interrupted and its caller', async () => {
  const dc = await client();
  try {
    const stopped = dc.waitForEvent('stopped');
    await launchWith(dc, async () => {
      const nmi = await addressOf(dc, 'nmi');
      await dc.send('setInstructionBreakpoints', { breakpoints: [{ instructionReference: `0x${nmi}` }] });
    });
    await stopped;
    const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    assert.strictEqual(frames.length, 3);
    assert.match(frames[0].name, /^nmi/);
    assert.match(frames[1].name, /^wait_frame/, 'the routine the NMI interrupted');
    assert.match(frames[2].name, /^main/);
    assert.strictEqual(frames[2].line, lineOf('jsr wait_frame', '.proc main'));
  } finally {
    await dc.stop();
  }
});

test('stepBack by line from after a jsr lands on the line of the jsr', async () => {
  const dc = await client();
  try {
    const after = lineOf('jsr move_ship', '.proc main');
    const stopped = dc.waitForEvent('stopped');
    await launchWith(dc, async () => {
      await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: after }] });
    });
    await stopped;
    const back = dc.waitForEvent('stopped');
    await dc.stepBackRequest({ threadId: 1, granularity: 'line' });
    await back;
    assert.strictEqual((await topFrame(dc)).line, lineOf('jsr read_pad', '.proc main'));
  } finally {
    await dc.stop();
  }
});

test('numbers: $10 means 0x10 everywhere, and 010 is refused with both readings', async () => {
  const dc = await client();
  try {
    await dc.initializeRequest({ adapterID: 'quilmox' });
    await dc.launchRequest({ program: demo });
    assert.strictEqual((await dc.dataBreakpointInfoRequest({ name: '$10' })).body.dataId, '0x0010');
    assert.strictEqual((await dc.dataBreakpointInfoRequest({ name: '16' })).body.dataId, '0x0010');
    const octal = await dc.dataBreakpointInfoRequest({ name: '010' });
    assert.strictEqual(octal.body.dataId, null);
    assert.match(octal.body.description, /leading 0 \(octal 8, decimal 10\)/);
    const repl = async (line) => (await dc.evaluateRequest({ expression: line, context: 'repl' })).body.result;
    assert.strictEqual(await repl('watch $10'), 'Watchpoint (w) at 0x0010');
    assert.match(await repl('watch 010'), /^Invalid address for watch: 010 has a leading 0 \(octal 8, decimal 10\)/);
    assert.match(await repl('save 010'), /^Invalid slot: 010 has a leading 0 \(octal 8, decimal 10\)/);
    assert.match(await repl('rewindbuf 060'), /^Invalid rewind buffer: 060 has a leading 0 \(octal 48, decimal 60\)/);
    const set = await dc.setBreakpointsRequest({
      source: { path: source },
      breakpoints: [{ line: shipMoveLine(), condition: 'A == $10' }, { line: shipMoveLine(), condition: 'A == 010' }],
    });
    assert.strictEqual(set.body.breakpoints[0].verified, true);
    assert.strictEqual(set.body.breakpoints[1].verified, false);
    assert.match(set.body.breakpoints[1].message, /leading 0/);
  } finally {
    await dc.stop();
  }
});

test('numbers and fields from the editor are checked: errors that name them, never a wrap or a default', async () => {
  const dc = await client();
  try {
    await dc.initializeRequest({ adapterID: 'quilmox' });
    await dc.launchRequest({ program: demo });
    // Refused, not followed: the offset is past once round the address space.
    await assert.rejects(
      dc.send('disassemble', { memoryReference: '0xC000', instructionOffset: 2 ** 63 - 1, instructionCount: 10 }),
      /instructionOffset/);
    await assert.rejects(
      dc.send('disassemble', { memoryReference: '0xC000', instructionOffset: -(2 ** 62), instructionCount: 1 }),
      /instructionOffset/);
    const far = await dc.send('disassemble', { memoryReference: '0xC000', instructionOffset: -65536, instructionCount: 4 });
    assert.strictEqual(far.body.instructions.length, 4);
    await assert.rejects(dc.send('readMemory', { memoryReference: '0xC000', offset: 2 ** 62, count: 1 }), /offset/);
    await assert.rejects(dc.send('readMemory', { memoryReference: '0xFFFF', offset: 1, count: 1 }), /offset/);
    await assert.rejects(dc.send('writeMemory', { memoryReference: '0x0000', offset: -(2 ** 62), data: 'AA==' }), /offset/);
    await assert.rejects(dc.send('readMemory', { memoryReference: '0x0000', count: '4' }), /"count" must be an integer/);
    const odd = await dc.send('setInstructionBreakpoints', {
      breakpoints: [{ instructionReference: '0xC000', offset: 2 ** 62 }, { instructionReference: '0xC000', offset: 1.5 }],
    });
    assert.deepStrictEqual(odd.body.breakpoints.map((b) => b.verified), [false, false]);
    assert.match(odd.body.breakpoints[0].message, /offset/);
    const set = await dc.setBreakpointsRequest({
      source: { path: source },
      breakpoints: [{ line: '267' }, { line: 1e308 }, { line: 2 ** 64 - 1 }, { line: shipMoveLine(), condition: 5 },
        { line: shipMoveLine() }],
    });
    const answers = set.body.breakpoints;
    assert.deepStrictEqual(answers.map((b) => b.verified), [false, false, false, false, true]);
    assert.match(answers[0].message, /"line" must be an integer/);
    assert.match(answers[1].message, /"line"/);
    assert.match(answers[2].message, /"line"/);
    assert.match(answers[3].message, /"condition" must be a string/);
    const threads = await dc.threadsRequest();
    assert.strictEqual(threads.body.threads.length, 1, 'the session goes on');
  } finally {
    await dc.stop();
  }
});

test('hitCondition "% 3" stops at every third hit: the 3rd, then the 6th', async () => {
  const dc = await client();
  try {
    const line = shipMoveLine();
    const stopped = dc.waitForEvent('stopped');
    await launchWith(dc, async () => {
      await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line, hitCondition: '% 3' }] });
    });
    await stopped;
    // The ship starts at $20 and moves 2 a frame: A holds the new X.
    assert.strictEqual(await variable(dc, 'Registers', 'A'), '$26');
    await continueToStop(dc);
    assert.strictEqual(await variable(dc, 'Registers', 'A'), '$2C');
  } finally {
    await dc.stop();
  }
});

test('next over a jsr that waits for the NMI, stepIn, and stepOut to the caller', async () => {
  const dc = await client();
  try {
    const waitLine = lineOf('jsr wait_frame', '.proc main');
    const stopped = dc.waitForEvent('stopped');
    await launchWith(dc, async () => {
      await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: waitLine }] });
    });
    await stopped;
    await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [] });
    const stepTo = async (request, args) => {
      const step = dc.waitForEvent('stopped');
      await dc.send(request, { threadId: 1, ...args });
      assert.strictEqual((await step).body.reason, 'step');
      return topFrame(dc);
    };
    assert.strictEqual((await stepTo('next')).line, lineOf('jsr split_band', '.proc main'), 'over the wait');
    assert.strictEqual((await stepTo('next', { granularity: 'instruction' })).line, lineOf('jsr read_pad', '.proc main'));
    await stepTo('next');
    const into = await stepTo('stepIn');
    assert.match(into.name, /^move_ship/);
    const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
    assert.deepStrictEqual(frames.map((f) => f.name.split(/[+@]/)[0]), ['move_ship', 'main']);
    const out = await stepTo('stepOut');
    assert.strictEqual(out.line, lineOf('jsr place_ship', '.proc main'), 'just after the call');
  } finally {
    await dc.stop();
  }
});

// The first line after `.proc name` that matches `pattern`.
function lineIn(name, pattern) {
  const lines = fs.readFileSync(source, 'utf8').split('\n');
  const start = lines.findIndex((l) => l.startsWith(`.proc ${name}`));
  const at = lines.findIndex((l, i) => i > start && pattern.test(l));
  assert.ok(start >= 0 && at > start, `${pattern} in ${name}`);
  return at + 1;
}

test('setVariable and setExpression change registers, flags and symbols, in range', async () => {
  const dc = await client();
  try {
    const stopped = dc.waitForEvent('stopped');
    await launch(dc, [{ line: shipMoveLine() }]);
    await stopped;
    const frame = await topFrame(dc);
    const scopes = (await dc.scopesRequest({ frameId: frame.id })).body.scopes;
    const ref = (name) => scopes.find((s) => s.name === name).variablesReference;

    const a = await dc.setVariableRequest({ variablesReference: ref('Registers'), name: 'A', value: '$12' });
    assert.strictEqual(a.body.value, '$12');
    assert.strictEqual(await variable(dc, 'Registers', 'A'), '$12');
    const carry = await dc.setVariableRequest({ variablesReference: ref('Flags'), name: 'C', value: '1' });
    assert.strictEqual(carry.body.value, '1');
    const x = await dc.setVariableRequest({ variablesReference: ref('Symbols'), name: 'ship_x', value: '0x40' });
    assert.match(x.body.value, /^0x40 at 0x/);
    assert.strictEqual(await variable(dc, 'Symbols', 'ship_x'), x.body.value);
    await assert.rejects(dc.setVariableRequest({ variablesReference: ref('Registers'), name: 'A', value: '256' }),
      /A takes a number from 0 to 255/);
    await assert.rejects(dc.setVariableRequest({ variablesReference: ref('Registers'), name: 'X', value: '010' }),
      /leading 0/);
    const y = await dc.send('setExpression', { expression: '[ship_y]', value: '7' });
    assert.strictEqual(y.body.value, '7 (0x7)', 'the expression, evaluated again');
    assert.match(await variable(dc, 'Symbols', 'ship_y'), /^0x07 at 0x/);
  } finally {
    await dc.stop();
  }
});

test('completions in the debug console: command words first, then symbols', async () => {
  const dc = await client();
  try {
    const init = await dc.initializeRequest({ adapterID: 'quilmox', columnsStartAt1: true });
    for (const capability of ['supportsCompletionsRequest', 'supportsSetVariable', 'supportsSetExpression',
      'supportsGotoTargetsRequest']) assert.strictEqual(init.body[capability], true, capability);
    await dc.launchRequest({ program: demo });
    const commands = await dc.completionsRequest({ text: 'wh', column: 3 });
    assert.deepStrictEqual(commands.body.targets.map((t) => t.label), ['when', 'whowrote']);
    const names = await dc.completionsRequest({ text: 'whowrote ship_', column: 15 });
    assert.deepStrictEqual(names.body.targets.map((t) => t.label), ['ship_x', 'ship_y']);
    assert.strictEqual(names.body.targets[0].start, 10);
    assert.strictEqual(names.body.targets[0].length, 5);
    await assert.rejects(dc.send('completions', { text: 'wh' }), /"column"/);
  } finally {
    await dc.stop();
  }
});

test('gotoTargets and goto set the next statement inside the routine, and report a stop', async () => {
  const dc = await client();
  try {
    const stopped = dc.waitForEvent('stopped');
    await launch(dc, [{ line: shipMoveLine() }]);
    await stopped;
    const back = lineIn('move_ship', /^\s+lda ship_x/);
    const targets = await dc.gotoTargetsRequest({ source: { path: source }, line: back });
    assert.strictEqual(targets.body.targets.length, 1);
    assert.strictEqual(targets.body.targets[0].line, back);
    const moved = dc.waitForEvent('stopped');
    await dc.gotoRequest({ threadId: 1, targetId: targets.body.targets[0].id });
    assert.strictEqual((await moved).body.reason, 'goto');
    assert.strictEqual((await topFrame(dc)).line, back);
    await assert.rejects(
      dc.gotoTargetsRequest({ source: { path: source }, line: lineIn('place_ship', /^\s+lda ship_x/) }),
      /outside the routine/);
  } finally {
    await dc.stop();
  }
});
