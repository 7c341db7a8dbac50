// Web MIDI for the page's module. The page asks the browser for MIDI access,
// then hands it over: BrenlowWebMidi.attach(Module, access). The module's
// transport (src/midi/web/WebMidiTransport.cpp) reaches it as
// Module.brenlowMidi and passes only numbers and names across; the browser's
// objects stay here.
//
// Devices that come and go: a disconnected input is told to the module once
// and heard no more; a disconnected output answers every later send as
// broken, even if it comes back (the module opens it again by name); and the
// page hears of every change of the lists through Module.brenlowDevicesChanged
// when it has set one, so the dialog reads them again.
var BrenlowWebMidi = (function () {
  'use strict';

  function connected(port) { return port.state === 'connected'; }

  function samePort(a, b) { return a.id === b.id && a.type === b.type; }

  function Midi(Module, access) {
    this.module = Module;
    this.access = access;
    // The latest reading of each side: the module's opens name a port by its
    // place in it, right after reading.
    this.seen = { outputs: [], inputs: [] };
    this.open = new Map(); // handle -> entry
    this.next = 1;
    // The state each port was last seen in, so that only a port that came,
    // went or came back is told to the page (opening and closing our own
    // ports changes their connection, not the lists).
    this.states = new Map();
    const self = this;
    this.each(function (port) { self.states.set(port.type + '\n' + port.id, port.state); });
    access.addEventListener('statechange', function (event) { self.changed(event.port); });
  }

  Midi.prototype.each = function (f) {
    this.access.outputs.forEach(f);
    this.access.inputs.forEach(f);
  };

  // The connected, named ports of one side, in the browser's order; their
  // names (the module makes them unique).
  Midi.prototype.list = function (outputs) {
    const ports = [];
    (outputs ? this.access.outputs : this.access.inputs).forEach(function (port) {
      if (connected(port) && port.name) ports.push(port);
    });
    this.seen[outputs ? 'outputs' : 'inputs'] = ports;
    return ports.map(function (port) { return port.name; });
  };

  Midi.prototype.nameAt = function (outputs, index) {
    return this.seen[outputs ? 'outputs' : 'inputs'][index].name;
  };

  // A handle for port `index` of the latest reading (the module reads the
  // list right before it opens).
  Midi.prototype.take = function (outputs, index, entry) {
    const port = this.seen[outputs ? 'outputs' : 'inputs'][index];
    if (!port) return 0;
    entry.port = port;
    entry.output = outputs;
    const handle = this.next++;
    this.open.set(handle, entry);
    return handle;
  };

  Midi.prototype.openOutput = function (index) {
    const entry = { broken: false };
    const handle = this.take(true, index, entry);
    // A port the system will not open for us (held by another program)
    // takes no message: the link counts as broken.
    if (handle) entry.port.open().catch(function () { entry.broken = true; });
    return handle;
  };

  // True when the browser took the message; false when the link is broken:
  // the port left (now or since it was opened), or the send threw.
  Midi.prototype.send = function (handle, bytes) {
    const entry = this.open.get(handle);
    if (!entry) return false;
    if (entry.broken || !connected(entry.port)) {
      entry.broken = true;
      return false;
    }
    try {
      entry.port.send(bytes);
    } catch (e) {
      entry.broken = true;
      return false;
    }
    // A tab whose timers the browser slows down still shows its claim held
    // while it sends (src/web/claims.js).
    if (this.module.brenlowClaims) this.module.brenlowClaims.beat();
    return true;
  };

  // Messages go to onMessage (a Uint8Array, one whole message each) until
  // the handle is closed; onGone is called once if the port leaves first.
  Midi.prototype.openInput = function (index, onMessage, onGone) {
    const self = this;
    const entry = { gone: false, onGone: onGone };
    entry.listener = function (event) {
      if (!entry.gone && !entry.closed) onMessage(event.data);
    };
    const handle = this.take(false, index, entry);
    if (!handle) return 0;
    entry.port.addEventListener('midimessage', entry.listener);
    entry.port.open().catch(function () { self.gone(entry); });
    return handle;
  };

  Midi.prototype.gone = function (entry) {
    if (entry.gone || entry.closed) return;
    entry.gone = true;
    entry.port.removeEventListener('midimessage', entry.listener);
    entry.onGone();
  };

  Midi.prototype.close = function (handle) {
    const entry = this.open.get(handle);
    if (!entry) return;
    this.open.delete(handle);
    entry.closed = true;
    // An output stays open: closing it could cut what is still on its way,
    // and the browser shares it with the page's other uses anyway.
    if (entry.output) return;
    entry.port.removeEventListener('midimessage', entry.listener);
    let others = false;
    this.open.forEach(function (e) { if (samePort(e.port, entry.port)) others = true; });
    if (!others && connected(entry.port)) entry.port.close().catch(function () {});
  };

  Midi.prototype.changed = function (port) {
    const self = this;
    if (!connected(port)) {
      this.open.forEach(function (entry) {
        if (!samePort(entry.port, port)) return;
        if (entry.output) entry.broken = true;
        else self.gone(entry);
      });
    }
    const key = port.type + '\n' + port.id;
    const before = this.states.get(key);
    this.states.set(key, port.state);
    if (before !== port.state && typeof this.module.brenlowDevicesChanged === 'function')
      this.module.brenlowDevicesChanged();
  };

  return {
    attach: function (Module, access) {
      Module.brenlowMidi = new Midi(Module, access);
      return Module.brenlowMidi;
    },
  };
})();

if (typeof module === 'object' && module.exports) module.exports = BrenlowWebMidi;
