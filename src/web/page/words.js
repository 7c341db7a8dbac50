// What a browser user reads that the dialog itself does not say: why the page
// asks for MIDI, what a refusal means, a browser without Web MIDI, an address
// the browser will not give MIDI to. All such texts live here, with the one
// decision they hang on (which of them the page's situation calls for).
(function (global) {
  'use strict';

  const texts = {
    why: 'To list your MIDI devices and talk to the unit, this page needs the ' +
      'browser\'s permission to use MIDI. The browser will ask you once you press the button.',
    ask: 'Use MIDI Devices',
    asking: 'Waiting for your answer to the browser\'s question about MIDI devices.',
    refused: 'The browser did not let this page use MIDI, so the device lists stay empty. ' +
      'If it does not ask again, allow MIDI for this site in the browser\'s site settings first.',
    askAgain: 'Ask Again',
    // The browser allowed MIDI but could not start it (no MIDI system it can
    // use on this computer); its own words follow.
    midiFailed: 'The browser could not start MIDI on this computer, so the device lists stay empty. It said: ',
    tryAgain: 'Try Again',
    noWebMidi: 'This browser cannot reach MIDI devices; Brenlow works in Chrome, Edge, Opera and Firefox.',
    insecure: 'This page works only from an https:// address or from localhost.',
    ended: 'Brenlow has ended and its MIDI ports are closed. Reload the page to start again.',
    notStarted: 'The page could not start Brenlow: ',
    chooseFolder: 'Choose Folder\u2026',
    chooseFiles: 'Choose Files\u2026',
    boxCaption: 'Brenlow',
    ok: 'OK',
    yes: 'Yes',
    no: 'No',
  };

  // Browsers give MIDI only to secure pages: https://, and http:// from this
  // machine itself.
  function secureAddress(protocol, hostname) {
    if (protocol === 'https:') return true;
    if (protocol !== 'http:') return false;
    const host = hostname.toLowerCase();
    return host === 'localhost' || host.endsWith('.localhost') || host === '127.0.0.1' ||
      host === '[::1]';
  }

  // 'insecure', 'no-web-midi' or 'ask', from where the page was opened and
  // what the browser has. An insecure page is told so first: browsers hide
  // requestMIDIAccess from it, and the other sentence would then be untrue.
  function situation(env) {
    if (!secureAddress(env.protocol, env.hostname)) return 'insecure';
    if (!env.hasWebMidi) return 'no-web-midi';
    return 'ask';
  }

  global.BrenlowWords = { texts, situation, secureAddress };
})(window);
