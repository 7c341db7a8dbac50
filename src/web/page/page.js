// The page's start: the module, the dialog, and the browser's MIDI. Before
// the page asks for MIDI it says why, and the user asks by a button; a
// refusal is said plainly with a way to ask again. The MIDIAccess the
// browser gives goes to the Web MIDI layer (webmidi.js).
(function (global) {
  'use strict';

  const Words = global.BrenlowWords;
  const W = Words.texts;
  const notice = () => document.getElementById('midi-notice');

  function say(text, button) {
    const n = notice();
    n.textContent = '';
    n.hidden = !text;
    if (!text) return;
    const p = document.createElement('p');
    p.id = 'midi-text';
    p.textContent = text;
    n.appendChild(p);
    if (button) {
      const b = document.createElement('button');
      b.type = 'button';
      b.id = 'midi-ask';
      b.textContent = button;
      b.addEventListener('click', ask);
      n.appendChild(b);
    }
  }

  function granted(access) {
    say('');
    global.Module.brenlowDevicesChanged = () => global.brenlowFace.devicesChanged();
    BrenlowWebMidi.attach(global.Module, access);  // webmidi.js
    global.brenlowFace.devicesChanged();
  }

  function ask() {
    say(W.asking);
    navigator.requestMIDIAccess({ sysex: false }).then(granted, (e) => {
      // Only a refusal is one; anything else is the browser's MIDI failing.
      if (e && (e.name === 'NotAllowedError' || e.name === 'SecurityError')) say(W.refused, W.askAgain);
      else say(W.midiFailed + (e && e.message ? e.message : String(e)), W.tryAgain);
    });
  }

  // Asked before, and allowed: the browser will not ask again, so neither
  // does the page.
  async function start() {
    const where = Words.situation({
      protocol: location.protocol,
      hostname: location.hostname,
      hasWebMidi: typeof navigator.requestMIDIAccess === 'function',
    });
    if (where === 'insecure') return say(W.insecure);
    if (where === 'no-web-midi') return say(W.noWebMidi);
    let known = 'prompt';
    try {
      known = (await navigator.permissions.query({ name: 'midi', sysex: false })).state;
    } catch (e) {
      // A browser that cannot say: the page asks as if never asked.
    }
    if (known === 'granted') ask();
    else if (known === 'denied') say(W.refused, W.askAgain);
    else say(W.why, W.ask);
  }

  const Module = global.Module = global.Module || {};
  Module.onRuntimeInitialized = () => {
    global.brenlowFace.bind(Module.makePageDialog());
    start();
    global.brenlowReady = performance.now();
    document.documentElement.dataset.ready = 'true';
  };
  Module.onAbort = (what) => {
    if (notice().hidden) say(W.notStarted + what);
  };
  // The address is told about before the module loads, which on such an
  // address may not load at all.
  document.addEventListener('DOMContentLoaded', () => {
    if (!Words.secureAddress(location.protocol, location.hostname)) say(W.insecure);
  });
})(window);
