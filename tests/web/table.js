// The conformance table's driver on the page: its hands and eyes. The row's
// steps, the world's part of them and the comparison are the table's own
// (FaceTableOnWeb.cpp); here each user's step is done as a user does it,
// through the browser's real mouse and keys (`tableInput`, which the runner,
// run-table.mjs, exposes), and what the page shows is read from its DOM.
//
// The row's dialog is over the page's own MIDI layer (table.html?midi=webmidi,
// the default: webmidi.js over fake Web MIDI ports made here, the table's
// unit behind their "Unit Port") or over the fake MIDI layer (?midi=fake).
'use strict';

// The table's module (emscripten's global Module) says when it is ready.
window.Module = window.Module || {};
Module.onRuntimeInitialized = () => { window.faceTableReady = true; };

window.faceTable = (() => {
  const $ = (sel) => document.querySelector(sel);
  const shown = [];

  const status = () => document.getElementById('status');

  const visible = (el) => !!el && !el.hidden && el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden';

  // The real mouse at the middle of `el` (scrolled into view first).
  const clickOn = async (el) => {
    el.scrollIntoView({block: 'nearest'});
    const r = el.getBoundingClientRect();
    await window.tableInput({type: 'click', x: r.left + r.width / 2, y: r.top + r.height / 2});
  };
  const options = (list) => Array.from($(list).querySelectorAll('[role=option]'));

  const overWebMidi = new URLSearchParams(location.search).get('midi') !== 'fake';

  // The fake of the browser's MIDIAccess (tests/web/midi/fake_browser.js, a
  // script for node) made in the page; the events it queues, as the browser
  // queues them, go through a setTimeout of ours, so that settling knows
  // when none is still on its way.
  let queued = 0;
  const later = (f, ms) => {
    ++queued;
    return setTimeout(() => {
      --queued;
      f();
    }, ms);
  };
  const fakeBrowser = async () => {
    const text = await (await fetch('fake_browser.js')).text();
    const loaded = {exports: {}};
    new Function('module', 'setTimeout', text)(loaded, later);
    return loaded.exports;
  };

  // The ports of the table's devices, handed to the page's Web MIDI layer
  // as the page hands it the browser's; what the page sends to the unit's
  // output reaches the table's unit once the port took it.
  let unit = null;
  const plugPorts = async () => {
    const {FakeAccess} = await fakeBrowser();
    const access = new FakeAccess();
    const devices = Module.faceTableDevices();
    const add = (type, names) => names.map((name, i) => access.add(type, `${type}-${i}`, name));
    const outs = add('output', devices.outputs);
    const ins = add('input', devices.inputs);
    unit = {access, out: outs.find((p) => p.name === devices.unit),
            in: ins.find((p) => p.name === devices.unit)};
    const send = unit.out.send;
    unit.out.send = function (data) {
      send.call(this, data);
      const [status, data1 = 0, data2 = 0] = Array.from(data);
      Module.faceTableUnitHears(status, data1, data2);
    };
    // As the page's start (page.js) wires a MIDIAccess the browser gave.
    Module.brenlowDevicesChanged = () => window.brenlowFace.devicesChanged();
    BrenlowWebMidi.attach(Module, access);
  };

  let dialog = null;
  // Turns of the page's loop with nothing left for it to do: the running
  // dialog holds no posted message, no event of the fake ports is on its
  // way, and what the dialog and the page show stays the same.
  const settle = async () => {
    let last = null, still = 0, posted = 0;
    for (let turn = 0; turn < 1000; ++turn) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      // (When the next tick is due counts down as time goes: not a change.)
      const {nextWakeMs, ...state} = JSON.parse(dialog.state());
      // Once it has ended, what is still posted to it is nobody's.
      posted = state.ended === 'running' ? state.posted : 0;
      const now = JSON.stringify(state) + '|' + document.body.innerHTML;
      if (posted === 0 && queued === 0 && now === last) {
        if (++still >= 3) return;
      } else {
        still = 0;
      }
      last = now;
    }
    throw new Error(posted ? `the page never handled the ${posted} messages posted to its dialog`
                    : queued ? `the fake ports' ${queued} events never came to an end`
                             : 'what the page shows never stops changing');
  };

  const clickSel = async (sel) => {
    const el = $(sel);
    if (!visible(el)) throw new Error('nothing to click: ' + sel);
    await clickOn(el);
  };
  // A click on the row `text` of `list`; "" clears the choice (Ctrl+click
  // on the chosen row).
  const pick = async (list, text) => {
    const rows = options(list);
    const row = text === '' ? rows.find((o) => o.getAttribute('aria-selected') === 'true')
                            : rows.find((o) => o.textContent === text);
    if (!row) {
      if (text === '') return;
      throw new Error('no row ' + text + ' in ' + list);
    }
    if (text === '') await window.tableInput({type: 'down', key: 'Control'});
    await clickOn(row);
    if (text === '') await window.tableInput({type: 'up', key: 'Control'});
  };
  // The focus in `list` (or, when it is disabled, in the first list that
  // takes it), as a user gets it there: Tab until it has it; then Enter.
  const enterIn = async (list) => {
    const to = [list, '#out-list', '#in-list', '#file-list'].map((l) => $(l))
        .find((l) => l.getAttribute('aria-disabled') !== 'true');
    if (!to) throw new Error('no list takes the focus');
    for (let tabs = 0; !to.contains(document.activeElement); ++tabs) {
      if (tabs === 30) throw new Error('Tab never reaches ' + to.id);
      await window.tableInput({type: 'key', key: 'Tab'});
    }
    await window.tableInput({type: 'key', key: 'Enter'});
  };
  // The devices may have changed: where Web MIDI's statechange reaches the
  // face (over the fake ports, their own statechange does).
  const devicesChanged = () => window.brenlowFace.devicesChanged();
  const note = (line) => { shown.push(line); };
  // The box the page shows: its kind by the buttons it shows.
  const box = () => {
    const el = $('#box');
    if (!visible(el)) return null;
    return {id: el.dataset.boxId || '', kind: visible($('#box-yes')) ? 'yesno' : 'ok',
            text: $('#box-text').textContent};
  };
  // How the dialog ended, once the page shows that it did.
  const ended = () => (visible($('#ended')) ? window.brenlowFace.state().ended : 'running');

  // Everything posted is handled; a box with OK is read and dismissed with a
  // click, a question is read once and left open.
  let question = null;
  const drain = async () => {
    for (;;) {
      await settle();
      if (ended() !== 'running') return;
      const b = box();
      if (!b) return;
      if (b.kind === 'yesno') {
        if (b.id !== question) note('question: ' + b.text);
        question = b.id;
        return;
      }
      note('box: ' + b.text);
      await clickSel('#box-ok');
    }
  };

  // One step as a user does it; it ends once the page has handled it.
  const act = async (step) => {
    switch (step.kind) {
      case 'world': break;  // done by the table; the page handles what it caused
      case 'pick': await pick(step.list, step.text); break;
      case 'press': await clickSel('#update'); break;
      case 'escape': await window.tableInput({type: 'key', key: 'Escape'}); break;
      case 'enterInList': await enterIn(step.list); break;
      case 'answer':
        if (!box()) note('(no box to answer)');
        else await clickSel(step.yes ? '#box-yes' : '#box-no');
        break;
      case 'drop': window.brenlowFace.dropPaths([step.text]); break;
      case 'unitBack':
        if (!overWebMidi) devicesChanged();
        break;
      case 'settle':
        await drain();
        devicesChanged();
        break;
      default: throw new Error('no such step: ' + step.kind);
    }
    await drain();
  };

  return {
    // Row `index`, through the page's own face; what differed ("" for nothing).
    async run(index) {
      if (overWebMidi) await plugPorts();
      dialog = Module.faceTableBegin(index, overWebMidi);
      const face = window.brenlowFace;
      // Every status text the page painted, in order (a check's texts come
      // and go inside one input: the page hands them on as it draws them).
      face.onShown = (texts) => texts.forEach((t) => shown.push('status: ' + t));
      // The table says when the devices are read again (its UnitBack and
      // Settle steps), as the other faces' drivers turn their timers off:
      // the page's reading every so often does not start.
      face.bind(dialog, undefined, {readDevices: false});
      await drain();
      for (let step; (step = Module.faceTableNext()) !== null;) await act(step);
      return {index, name: Module.faceTableName(index), diff: Module.faceTableDifferences()};
    },
    // The table's unit on the fake ports (FaceTableOnWeb.cpp): it sends; its
    // ports go, later, as a device is unplugged; they come back.
    unitSends(status, data1, data2) { unit.in.receive([status, data1, data2]); },
    unitLeaves() {
      later(() => {
        unit.access.unplug(unit.out);
        unit.access.unplug(unit.in);
      }, 0);
    },
    unitBack() {
      unit.access.replug(unit.out);
      unit.access.replug(unit.in);
    },
    // For the table's readback (FaceTableOnWeb.cpp).
    shown() { return shown.slice(); },
    status() { return status().textContent; },
    rows(list) { return options(list).map((o) => o.textContent); },
    offered(list) { return options(list).map((o) => o.getAttribute('aria-disabled') !== 'true'); },
    box,
    ended,
  };
})();
