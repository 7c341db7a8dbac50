// A fake of the browser's side for the page's MIDI and claims under node:
// Web MIDI's MIDIAccess and ports (events queued as the browser queues them,
// never during the call that caused them), localStorage, navigator.locks,
// and a tab's timers and clock. It fakes the browser's API, not our layer.
'use strict';

function queue(f) { setTimeout(f, 0); }

function stateEvent(port) {
  const e = new Event('statechange');
  e.port = port;
  return e;
}

class FakePort extends EventTarget {
  constructor(access, type, id, name) {
    super();
    this.access = access;
    this.type = type;
    this.id = id;
    this.name = name;
    this.manufacturer = '';
    this.version = '';
    this.state = 'connected';
    this.connection = 'closed';
    this.sent = [];
    this.throwOnSend = null; // an Error the next sends throw
    this.onmidimessage = null;
  }

  setConnection(c) {
    if (this.connection === c) return;
    this.connection = c;
    this.access.tell(this);
  }

  open() {
    if (this.connection !== 'open') this.setConnection(this.state === 'connected' ? 'open' : 'pending');
    return Promise.resolve(this);
  }

  close() {
    this.setConnection('closed');
    return Promise.resolve(this);
  }

  // As the browser checks: a disconnected port throws, an invalid message
  // throws; a closed one opens by itself.
  send(data) {
    if (this.type !== 'output') throw new TypeError('not an output');
    if (this.throwOnSend) throw this.throwOnSend;
    if (this.state !== 'connected') throw new DOMException('The port is disconnected.', 'InvalidStateError');
    const bytes = Array.from(data);
    if (!(bytes[0] >= 0x80) || bytes.slice(1).some((b) => b > 0x7f)) throw new TypeError('invalid MIDI message');
    if ([0xf4, 0xf5, 0xf9, 0xfd].includes(bytes[0])) throw new TypeError('Reserved status is not allowed');
    if (this.connection === 'closed') this.open();
    this.sent.push(bytes);
  }

  // The device sends `bytes` (one message): delivered later, to an open port.
  receive(bytes) {
    queue(() => {
      if (this.state !== 'connected' || this.connection !== 'open') return;
      const e = new Event('midimessage');
      e.data = new Uint8Array(bytes);
      this.dispatchEvent(e);
      if (this.onmidimessage) this.onmidimessage(e);
    });
  }
}

class FakeAccess extends EventTarget {
  constructor() {
    super();
    this.inputs = new Map();
    this.outputs = new Map();
    this.sysexEnabled = true;
    this.onstatechange = null;
    this.told = 0;
  }

  tell(port) {
    queue(() => {
      port.dispatchEvent(stateEvent(port));
      const e = stateEvent(port);
      this.dispatchEvent(e);
      if (this.onstatechange) this.onstatechange(e);
    });
  }

  add(type, id, name) {
    const port = new FakePort(this, type, id, name);
    (type === 'output' ? this.outputs : this.inputs).set(id, port);
    return port;
  }

  // A device that comes after the access was given.
  plug(type, id, name) {
    const port = this.add(type, id, name);
    this.tell(port);
    return port;
  }

  // Unplugged: the port stays in its map, disconnected (as Chrome keeps it).
  unplug(port) {
    port.state = 'disconnected';
    if (port.connection === 'open') port.connection = 'pending';
    this.tell(port);
  }

  replug(port) {
    port.state = 'connected';
    if (port.connection === 'pending') port.connection = 'open';
    this.tell(port);
  }
}

class FakeStorage {
  constructor() { this.items = new Map(); this.failWrites = null; }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) {
    if (this.failWrites) throw this.failWrites;
    this.items.set(k, String(v));
  }
  removeItem(k) { this.items.delete(k); }
}

// navigator.locks for the whole site: shared by the fake tabs.
class FakeLocks {
  constructor() { this.heldBy = new Map(); }
  request(name, options, callback) {
    return Promise.resolve().then(() => {
      if (this.heldBy.has(name)) {
        if (options.ifAvailable) return callback(null);
        throw new Error('the fake waits for no lock');
      }
      const lock = { name, mode: 'exclusive' };
      this.heldBy.set(name, lock);
      return Promise.resolve(callback(lock)).finally(() => this.heldBy.delete(name));
    });
  }
  // Answered later, as the browser answers from another process.
  query() {
    return new Promise((resolve) => queue(() => {
      resolve({ held: Array.from(this.heldBy.values()), pending: [] });
    }));
  }
}

// One tab's timers (run only when the test says) and the site's clock.
class FakeTab {
  constructor(clock, name) {
    this.clock = clock;
    this.name = name;
    this.timers = new Map();
    this.nextTimer = 1;
    this.hide = [];
  }
  env(storage, locks) {
    return {
      storage,
      locks,
      tab: this.name,
      now: () => this.clock.t,
      setInterval: (f) => { const id = this.nextTimer++; this.timers.set(id, f); return id; },
      clearInterval: (id) => { this.timers.delete(id); },
      onPageHide: (f) => { this.hide.push(f); },
    };
  }
  runTimers() { Array.from(this.timers.values()).forEach((f) => f()); }
  pageHide() { this.hide.forEach((f) => f()); }
}

module.exports = { FakeAccess, FakeStorage, FakeLocks, FakeTab };
