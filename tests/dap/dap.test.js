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
