// The page's MIDI layer over Web MIDI, and its claims across tabs, under
// node: usage `node --no-experimental-fetch web_midi_test.js PROBE.js`
// (run.sh finds the probe in the web build). Each step is a call into the
// module; between steps the fake browser's events flow.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const src = path.join(__dirname, '..', '..', '..', 'src', 'web');
const BrenlowWebMidi = require(path.join(src, 'webmidi.js'));
const BrenlowClaims = require(path.join(src, 'claims.js'));
const { FakeAccess, FakeStorage, FakeLocks, FakeTab } = require('./fake_browser.js');

const probePath = process.argv[2] || process.env.BRENLOW_WEB_MIDI_PROBE;
if (!probePath) throw new Error('usage: web_midi_test.js PROBE.js');
const makeModule = require(path.resolve(probePath));

const NOERROR = 0, INVALHANDLE = 5, NODRIVER = 6, INVALPARAM = 11;
const TAKEN = 0, HELD_ELSEWHERE = 1, UNAVAILABLE = 2;

// Lets every event the fake browser has queued (and what they queue) run.
async function settle() {
  for (let i = 0; i < 4; ++i) await new Promise((r) => setTimeout(r, 0));
}

// One module (one tab), its exported steps by name.
async function load() {
  const M = await makeModule();
  const s = (name) => M.cwrap(name, 'string', []);
  const n = (name, args = 0) => M.cwrap(name, 'number', Array(args).fill('number'));
  return {
    M,
    make: M.cwrap('probe_make', null, []),
    outputs: () => s('probe_outputs')().split('\n').filter((x) => x !== ''),
    inputs: () => s('probe_inputs')().split('\n').filter((x) => x !== ''),
    status: s('probe_status'),
    outOpen: n('probe_out_open', 1),
    send: n('probe_out_send', 3),
    outClose: n('probe_out_close'),
    inOpen: n('probe_in_open', 1),
    inQueue: n('probe_in_queue'),
    inStart: n('probe_in_start'),
    inStop: n('probe_in_stop'),
    inReset: n('probe_in_reset'),
    inUnprepare: n('probe_in_unprepare'),
    inClose: n('probe_in_close'),
    events: () => s('probe_events')().split(' ').filter((x) => x !== ''),
    claim: M.cwrap('probe_claim', 'number', ['string']),
    reason: s('probe_claim_reason'),
    release: M.cwrap('probe_release', null, []),
  };
}

// A unit with two interfaces of one model (same names, ids apart), a port
// with no name, and one already unplugged.
function browser() {
  const access = new FakeAccess();
  const ports = {
    synth: access.add('output', 'o-1', 'Synth'),
    loaderA: access.add('output', 'o-2', 'Loader'),
    loaderB: access.add('output', 'o-3', 'Loader'),
    nameless: access.add('output', 'o-4', ''),
    away: access.add('output', 'o-5', 'Away'),
    inA: access.add('input', 'i-1', 'Loader'),
    inB: access.add('input', 'i-2', 'Loader'),
  };
  ports.away.state = 'disconnected';
  return { access, ports };
}

async function attached() {
  const t = await load();
  const b = browser();
  BrenlowWebMidi.attach(t.M, b.access);
  t.make();
  return { t, ...b };
}

test('without a MIDIAccess, Web MIDI is a system that did not answer', async () => {
  const t = await load();
  t.make();
  assert.deepEqual(t.outputs(), []);
  assert.deepEqual(t.inputs(), []);
  assert.equal(t.status(), 'answered=;silent=Web MIDI;late=');
  // Given access later, the next count reads it.
  BrenlowWebMidi.attach(t.M, browser().access);
  assert.deepEqual(t.outputs(), ['Synth', 'Loader', 'Loader (2)']);
  assert.equal(t.status(), 'answered=Web MIDI;silent=;late=');
});

test('lists name connected ports, two of one name apart; each name opens its own port', async () => {
  const { t, ports } = await attached();
  assert.deepEqual(t.outputs(), ['Synth', 'Loader', 'Loader (2)']);
  assert.deepEqual(t.inputs(), ['Loader', 'Loader (2)']);

  assert.equal(t.outOpen(2), NOERROR);
  assert.equal(t.send(0xb0, 0x08, 0x21), NOERROR);
  assert.equal(t.send(0xc0, 0x05, 0x00), NOERROR); // two bytes of a program change
  assert.deepEqual(ports.loaderB.sent, [[0xb0, 0x08, 0x21], [0xc0, 0x05]]);
  assert.deepEqual(ports.loaderA.sent, []);
  // What the browser would refuse (and so look like a broken link) is
  // refused as invalid, and the link stays good.
  assert.equal(t.send(0xb0, 0x88, 0x00), INVALPARAM);
  assert.equal(t.send(0xf4, 0, 0), INVALPARAM);
  assert.equal(t.send(0xb0, 0x08, 0x22), NOERROR);
  assert.equal(ports.loaderB.sent.length, 3);
  assert.equal(t.outClose(), NOERROR);
  assert.equal(t.send(0xb0, 0x08, 0x23), INVALHANDLE);

  assert.equal(t.inOpen(1), NOERROR);
  assert.equal(t.inQueue(), NOERROR);
  assert.equal(t.inStart(), NOERROR);
  await settle(); // the port opens
  ports.inB.receive([0xb0, 0x08, 0x2e]);
  ports.inB.receive([0xf8]); // clock
  ports.inB.receive([0xfe]); // active sensing
  ports.inB.receive([0xf1, 0x10]); // time code
  ports.inB.receive([0xf0, 0x7d, 0x01, 0xf7]);
  ports.inA.receive([0xb0, 0x08, 0x01]); // the other "Loader": not ours
  ports.inB.receive([0xd0, 0x40]);
  await settle();
  assert.deepEqual(t.events(), ['OPEN', 'DATA:2E08B0', 'LONG:F07D01F7:done', 'DATA:0040D0']);
  assert.equal(t.inStop(), NOERROR);
  assert.equal(t.inClose(), NOERROR);
  assert.deepEqual(t.events().slice(-1), ['CLOSE']);
  await settle();
  assert.equal(ports.inB.connection, 'closed');
  ports.inB.receive([0xb0, 0x08, 0x30]);
  await settle();
  assert.equal(t.events().length, 5);
});

test('a send that throws, or to a port no longer connected, is a broken link', async () => {
  const { t, ports, access } = await attached();
  t.outputs();
  assert.equal(t.outOpen(1), NOERROR);
  assert.equal(t.send(0xb0, 0x08, 0x21), NOERROR);
  ports.loaderA.throwOnSend = new DOMException('gone', 'InvalidStateError');
  assert.equal(t.send(0xb0, 0x08, 0x22), NODRIVER);
  ports.loaderA.throwOnSend = null;
  assert.equal(t.send(0xb0, 0x08, 0x23), NODRIVER); // from then on
  assert.equal(t.outClose(), NOERROR);

  // Unplugged, before and after the browser's event.
  for (const wait of [false, true]) {
    const port = access.plug('output', wait ? 'o-7' : 'o-6', wait ? 'Later' : 'Now');
    await settle();
    const names = t.outputs();
    assert.equal(t.outOpen(names.indexOf(port.name)), NOERROR);
    access.unplug(port);
    if (wait) await settle();
    assert.equal(t.send(0xb0, 0x08, 0x21), NODRIVER, port.name);
    assert.equal(t.outClose(), NOERROR);
  }

  // Out and back in before the next send: still broken (the unit behind it
  // may have restarted); opened again by its name, it works.
  t.outputs();
  assert.equal(t.outOpen(0), NOERROR);
  access.unplug(ports.synth);
  await settle();
  access.replug(ports.synth);
  await settle();
  assert.equal(t.send(0xb0, 0x08, 0x21), NODRIVER);
  assert.equal(t.outClose(), NOERROR);
  assert.equal(t.outputs()[0], 'Synth');
  assert.equal(t.outOpen(0), NOERROR);
  assert.equal(t.send(0xb0, 0x08, 0x24), NOERROR);
  assert.deepEqual(ports.synth.sent, [[0xb0, 0x08, 0x24]]);
});

test('an open finds its port by name at that moment', async () => {
  const { t, ports, access } = await attached();
  assert.deepEqual(t.outputs(), ['Synth', 'Loader', 'Loader (2)']);
  access.unplug(ports.loaderB); // the state changes at once, the event comes later
  assert.equal(t.outOpen(2), NODRIVER);
  await settle();
  assert.deepEqual(t.outputs(), ['Synth', 'Loader']);
  assert.deepEqual(t.inputs(), ['Loader', 'Loader (2)']);
  access.unplug(ports.inA);
  // The other input now carries the plain name: the number counted before
  // names a port that is no longer listed under it.
  assert.equal(t.inOpen(1), NODRIVER);
});

test('an input unplugged: MIM_CLOSE once, start refused, the close sequence still succeeds; back, it opens again', async () => {
  const { t, ports, access } = await attached();
  assert.deepEqual(t.inputs(), ['Loader', 'Loader (2)']);
  assert.equal(t.inOpen(0), NOERROR);
  assert.equal(t.inQueue(), NOERROR);
  assert.equal(t.inStart(), NOERROR);
  await settle();
  ports.inA.receive([0xb0, 0x08, 0x2e]);
  await settle();
  access.unplug(ports.inA);
  await settle();
  access.unplug(ports.inA); // told again: still once
  ports.inA.receive([0xb0, 0x08, 0x2f]);
  await settle();
  assert.deepEqual(t.events(), ['OPEN', 'DATA:2E08B0', 'CLOSE']);
  assert.equal(t.inStart(), NODRIVER);
  assert.equal(t.inStop(), NOERROR);
  assert.equal(t.inReset(), NOERROR); // the queued buffer comes back
  assert.equal(t.inUnprepare(), NOERROR);
  assert.equal(t.inClose(), NOERROR);
  assert.deepEqual(t.events(), ['OPEN', 'DATA:2E08B0', 'CLOSE', 'LONG::done']);

  access.replug(ports.inA);
  await settle();
  assert.deepEqual(t.inputs(), ['Loader', 'Loader (2)']);
  assert.equal(t.inOpen(0), NOERROR);
  assert.equal(t.inStart(), NOERROR);
  await settle();
  ports.inA.receive([0xb0, 0x08, 0x31]);
  await settle();
  assert.deepEqual(t.events(), ['OPEN', 'DATA:3108B0']);
  assert.equal(t.inClose(), NOERROR);
});

test('the page hears of devices that come and go, not of our own opens', async () => {
  const { t, ports, access } = await attached();
  let told = 0;
  t.M.brenlowDevicesChanged = () => { ++told; };
  t.outputs();
  t.inputs();
  assert.equal(t.outOpen(0), NOERROR);
  assert.equal(t.send(0xb0, 0x08, 0x21), NOERROR);
  assert.equal(t.inOpen(0), NOERROR);
  await settle();
  assert.equal(t.inClose(), NOERROR);
  await settle();
  assert.equal(told, 0);
  access.unplug(ports.loaderB);
  await settle();
  assert.equal(told, 1);
  access.plug('input', 'i-3', 'New');
  await settle();
  assert.equal(told, 2);
  assert.deepEqual(t.inputs(), ['Loader', 'Loader (2)', 'New']);
});

// --- claims across tabs --------------------------------------------------

async function site() {
  const storage = new FakeStorage();
  const locks = new FakeLocks();
  const clock = { t: 1000000 };
  const tab = async (name) => {
    const t = await load();
    t.fake = new FakeTab(clock, name);
    t.claims = BrenlowClaims.attach(t.M, t.fake.env(storage, locks));
    return t;
  };
  return { storage, locks, clock, tab, a: await tab('a'), b: await tab('b') };
}

test('one tab holds a unit; another is refused until it lets go', async () => {
  const { a, b, storage } = await site();
  assert.equal(a.claim('Loader'), TAKEN);
  await settle(); // the browser lock is granted, and the tabs poll
  b.fake.runTimers();
  await settle();
  assert.equal(b.claim('Loader'), HELD_ELSEWHERE);
  assert.equal(a.claim('Loader'), HELD_ELSEWHERE); // a second claim of the same tab too
  assert.equal(b.claim('Synth'), TAKEN); // another unit is free
  a.release();
  assert.equal(storage.items.size, 1);
  assert.equal(b.claim('Loader'), TAKEN);
  b.release();
  assert.equal(storage.items.size, 0);
});

test('a stale record is taken unless its browser lock is still held; renewing keeps it fresh', async () => {
  const { a, b, clock, storage, locks, tab } = await site();
  assert.equal(a.claim('Loader'), TAKEN);
  await settle();

  // A tab whose timers are slowed: its record goes stale, but its lock
  // is seen held.
  clock.t += 6000;
  b.fake.runTimers();
  await settle();
  assert.equal(b.claim('Loader'), HELD_ELSEWHERE);

  // Renewed by its timer, or by its sends, it is fresh without the lock.
  for (const renew of ['timer', 'send']) {
    locks.heldBy.clear();
    b.fake.runTimers();
    await settle();
    clock.t += 6000;
    if (renew === 'timer') {
      a.fake.runTimers();
    } else {
      BrenlowWebMidi.attach(a.M, browser().access);
      a.make();
      a.outputs();
      assert.equal(a.outOpen(0), NOERROR);
      assert.equal(a.send(0xb0, 0x08, 0x21), NOERROR);
    }
    clock.t += 3000;
    assert.equal(b.claim('Loader'), HELD_ELSEWHERE, renew);
  }

  // A tab that went without a word (crashed): stale, no lock: taken, once
  // the tab has seen which locks the site holds.
  clock.t += 6000;
  const c = await tab('c');
  assert.equal(c.claim('Loader'), HELD_ELSEWHERE);
  assert.equal(b.claim('Loader'), TAKEN);
  assert.match(storage.getItem([...storage.items.keys()][0]), /"tab":"b"/);
  // The old holder, back, does not take it back by renewing.
  a.fake.runTimers();
  assert.match(storage.getItem([...storage.items.keys()][0]), /"tab":"b"/);
});

test('the page going lets its claims go', async () => {
  const { a, b } = await site();
  assert.equal(a.claim('Loader'), TAKEN);
  await settle();
  a.fake.pageHide();
  await settle();
  b.fake.runTimers();
  await settle();
  assert.equal(b.claim('Loader'), TAKEN);
});

test('without storage a claim is unavailable, and says why', async () => {
  // As in the page: the module makes its claims from the page's script
  // (here node's globals, which have no localStorage).
  globalThis.BrenlowClaims = BrenlowClaims;
  try {
    const t = await load();
    assert.equal(t.claim('Loader'), UNAVAILABLE);
    assert.equal(t.reason(), 'the browser keeps no storage for this page, where claims on a unit are kept');
  } finally {
    delete globalThis.BrenlowClaims;
  }

  const storage = new FakeStorage();
  storage.failWrites = new DOMException('quota exceeded', 'QuotaExceededError');
  const u = await load();
  BrenlowClaims.attach(u.M, { storage, locks: null, onPageHide() {} });
  assert.equal(u.claim('Loader'), UNAVAILABLE);
  assert.equal(u.reason(), 'the browser would not keep the claim on the unit: quota exceeded');
});

test('a browser that refuses its locks leaves the records to decide', async () => {
  const storage = new FakeStorage();
  const clock = { t: 1000000 };
  const refusing = {
    query() { throw new DOMException('refused', 'SecurityError'); },
    request() { throw new DOMException('refused', 'SecurityError'); },
  };
  const tabs = [];
  for (const name of ['a', 'b']) {
    const t = await load();
    t.fake = new FakeTab(clock, name);
    BrenlowClaims.attach(t.M, t.fake.env(storage, refusing));
    tabs.push(t);
  }
  const [a, b] = tabs;
  assert.equal(a.claim('Loader'), TAKEN);
  assert.equal(b.claim('Loader'), HELD_ELSEWHERE);
  clock.t += 6000;
  assert.equal(b.claim('Loader'), TAKEN);
});
