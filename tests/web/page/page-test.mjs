// The page in headless Chromium, as a browser user meets it: what it says
// about MIDI (allowed, refused then asked again, no Web MIDI at all, an
// address the browser gives no MIDI to), the keyboard (tab order, Alt keys,
// F1, Esc, Enter in a list), and files picked, dropped or in a picked folder
// reaching the list with their bytes unchanged.
//   node page-test.mjs        (BRENLOW_PAGE_DIR: the page's folder, default build/web/page;
//                              BRENLOW_PAGE_NEEDS_MIDI=1: the transfers may not be skipped)
import assert from 'node:assert/strict';
import { serve, launch, pageDir, LAN_HOST } from './serve.mjs';
import { browserMidiWithUnit, dropFile, hexFile } from './stand-in.mjs';

const server = await serve(pageDir());
const browser = await launch();
const origin = `http://127.0.0.1:${server.port}`;
let failed = 0;

// Stands in for the Web MIDI layer where webmidi.js is not in the folder: it
// notes what the page hands it.
function stubMidiLayer() {
  window.__attached = [];
  window.BrenlowWebMidi = { attach(m, access) { window.__attached.push(typeof access.inputs); } };
}

// The browser's own answers to the question stay (allowed, refused); where
// it allowed MIDI but has no MIDI system it can start on this machine, an
// empty access stands in, as a computer without MIDI devices gives.
function midiWithoutSystem() {
  const real = navigator.requestMIDIAccess.bind(navigator);
  navigator.requestMIDIAccess = async (options) => {
    try {
      return await real(options);
    } catch (e) {
      if (e.name === 'NotAllowedError' || e.name === 'SecurityError') throw e;
      return { inputs: new Map(), outputs: new Map(), sysexEnabled: false, onstatechange: null,
        addEventListener() {}, removeEventListener() {} };
    }
  };
}

async function open(url, { before, permissions } = {}) {
  const context = await browser.createBrowserContext();
  if (permissions) await context.overridePermissions(new URL(url).origin, permissions);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.evaluateOnNewDocument(stubMidiLayer);
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(url);
  return { page, context, errors };
}

const ready = (page) => page.waitForFunction(() => document.documentElement.dataset.ready === 'true', { timeout: 20000 });
const notice = (page) => page.evaluate(() => {
  const n = document.getElementById('midi-notice');
  const b = document.getElementById('midi-ask');
  return { hidden: n.hidden, text: (document.getElementById('midi-text') || {}).textContent || '',
    button: b ? b.textContent : null };
});
const words = (page) => page.evaluate(() => BrenlowWords.texts);
const focused = (page) => page.evaluate(() => document.activeElement.id);
const state = (page) => page.evaluate(() => brenlowFace.state());
const rows = (page, list) => page.$$eval(`${list} [role=option]`, (r) => r.map((x) => x.textContent));

async function test(name, fn) {
  try {
    const skipped = await fn();
    if (skipped) console.log(`skip ${name}\n     ${skipped}`);
    else console.log(`ok   ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${name}\n     ${String(e.message).split('\n').join('\n     ')}`);
  }
}

async function setMidi(context, page, setting) {
  const cdp = await page.createCDPSession();
  for (const sysex of [false, true])
    await cdp.send('Browser.setPermission', { permission: { name: 'midi', sysex }, setting, origin,
      browserContextId: context.id });
}

// ---------------------------------------------------------------------------
// What the page says about MIDI

await test('which sentence each address and browser get', async () => {
  const { page, context } = await open(origin + '/');
  await ready(page);
  const cases = [
    ['https:', 'updates.example.com', true, 'ask'],
    ['http:', 'localhost', true, 'ask'],
    ['http:', 'unit.localhost', true, 'ask'],
    ['http:', '127.0.0.1', true, 'ask'],
    ['http:', '[::1]', true, 'ask'],
    ['http:', '192.168.1.20', true, 'insecure'],
    ['http:', 'updates.example.com', false, 'insecure'],
    ['file:', '', true, 'insecure'],
    ['https:', 'updates.example.com', false, 'no-web-midi'],
    ['http:', 'localhost', false, 'no-web-midi'],
  ];
  for (const [protocol, hostname, hasWebMidi, want] of cases) {
    const got = await page.evaluate((env) => BrenlowWords.situation(env), { protocol, hostname, hasWebMidi });
    assert.equal(got, want, `${protocol}//${hostname} (Web MIDI ${hasWebMidi})`);
  }
  await context.close();
});

await test('allowed before: no question, the access goes to the MIDI layer', async () => {
  const { page, context, errors } = await open(origin + '/', { permissions: ['midi', 'midi-sysex'], before: midiWithoutSystem });
  await ready(page);
  await page.waitForFunction(() => document.getElementById('midi-notice').hidden, { timeout: 5000 });
  const attached = await page.evaluate(() => window.__attached);
  if (attached.length) assert.deepEqual(attached, ['object']);
  assert.deepEqual(errors, []);
  await context.close();
});

await test('the page says why before asking; a refusal is said, and asking again works', async () => {
  const { page, context, errors } = await open(origin + '/', { before: midiWithoutSystem });
  await ready(page);
  const w = await words(page);
  assert.deepEqual(await notice(page), { hidden: false, text: w.why, button: w.ask });
  await setMidi(context, page, 'denied');
  await page.click('#midi-ask');
  await page.waitForFunction((t) => document.getElementById('midi-text').textContent === t, {}, w.refused);
  assert.deepEqual(await notice(page), { hidden: false, text: w.refused, button: w.askAgain });
  await setMidi(context, page, 'granted');
  await page.click('#midi-ask');
  await page.waitForFunction(() => document.getElementById('midi-notice').hidden, { timeout: 5000 });
  assert.deepEqual(errors, []);
  await context.close();
});

await test('refused before: the page says so at once, with the button to ask again', async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.evaluateOnNewDocument(stubMidiLayer);
  await setMidi(context, page, 'denied');
  await page.goto(origin + '/');
  await ready(page);
  const w = await words(page);
  await page.waitForFunction(() => !!document.getElementById('midi-text'));
  assert.deepEqual(await notice(page), { hidden: false, text: w.refused, button: w.askAgain });
  await context.close();
});

await test('MIDI allowed but failing to start is not called a refusal: the browser\'s words, a way to try again', async () => {
  const { page, context } = await open(origin + '/', {
    permissions: ['midi', 'midi-sysex'],
    before: () => {
      navigator.requestMIDIAccess = () =>
        Promise.reject(new DOMException('Platform dependent initialization failed.', 'InvalidStateError'));
    },
  });
  await ready(page);
  const w = await words(page);
  await page.waitForFunction(() => !!document.getElementById('midi-ask'));
  assert.deepEqual(await notice(page),
    { hidden: false, text: w.midiFailed + 'Platform dependent initialization failed.', button: w.tryAgain });
  await context.close();
});

await test('a browser without Web MIDI gets one sentence naming the browsers that work', async () => {
  const { page, context } = await open(origin + '/', {
    before: () => { delete Navigator.prototype.requestMIDIAccess; },
  });
  await ready(page);
  const w = await words(page);
  const n = await notice(page);
  assert.deepEqual(n, { hidden: false, text: w.noWebMidi, button: null });
  for (const name of ['Chrome', 'Edge', 'Opera', 'Firefox']) assert.match(n.text, new RegExp(name));
  assert.equal(n.text.split(/[.;]\s/).length, n.text.includes(';') ? 2 : 1);
  await context.close();
});

await test('opened from a LAN address the page says it works only from https:// or localhost', async () => {
  const { page, context } = await open(`http://${LAN_HOST}:${server.port}/`);
  await page.waitForFunction(() => !!document.getElementById('midi-text'), { timeout: 20000 });
  const w = await words(page);
  assert.equal(await page.evaluate(() => window.isSecureContext), false);
  assert.deepEqual(await notice(page), { hidden: false, text: w.insecure, button: null });
  assert.match(w.insecure, /https:\/\//);
  assert.match(w.insecure, /localhost/);
  await context.close();
});

// ---------------------------------------------------------------------------
// The keyboard

await test('tab order is the template\'s, Cancel first; Alt+O, Alt+I, Alt+F reach the lists', async () => {
  const { page, context } = await open(origin + '/');
  await ready(page);
  assert.equal(await focused(page), 'cancel');
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused(page));
  }
  assert.deepEqual(order, ['out-list', 'in-list', 'update', 'file-list']);
  for (const [key, id] of [['o', 'out-list'], ['i', 'in-list'], ['f', 'file-list']]) {
    await page.focus('#cancel');
    await page.keyboard.down('Alt');
    await page.keyboard.press(key);
    await page.keyboard.up('Alt');
    assert.equal(await focused(page), id, `Alt+${key}`);
  }
  await context.close();
});

await test('F1 opens the About box; Esc closes it, and the dialog goes on', async () => {
  const { page, context } = await open(origin + '/');
  await ready(page);
  await page.keyboard.press('F1');
  assert.equal(await page.$eval('#about', (e) => e.hidden), false);
  assert.equal(await page.$eval('#about-version', (e) => e.textContent), 'Brenlow Version 1.0');
  assert.equal(await focused(page), 'about-idok');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#about', (e) => e.hidden), true);
  assert.equal((await state(page)).ended, 'running');
  assert.equal(await focused(page), 'cancel');
  await context.close();
});

await test('Esc ends the dialog through the close sequence; Enter in a list ends it as OK', async () => {
  for (const [how, status, ended] of [['esc', 'Closing MIDI Ports..', 'cancel'], ['enter', 'Select Interface', 'ok']]) {
    const { page, context } = await open(origin + '/');
    await ready(page);
    if (how === 'esc') {
      await page.keyboard.press('Escape');
    } else {
      await page.focus('#file-list');
      await page.keyboard.press('Enter');
    }
    assert.equal((await state(page)).ended, ended, how);
    assert.equal(await page.$eval('#status', (e) => e.textContent), status, how);
    assert.equal(await page.$eval('#ended', (e) => e.hidden), false, how);
    await context.close();
  }
});

// ---------------------------------------------------------------------------
// Files

// Bytes a text editor might not keep: CR LF, a lone CR, NUL, a byte that is
// no UTF-8.
const GOOD = ':0300000002000FEC\r\n:00000001FF\r\n';
const ODD = [0x3a, 0x30, 0x0d, 0x00, 0xe9, 0xff, 0x0a, 0x0d];

async function inPage(page, folder) {
  return page.evaluate((f) => {
    const FS = Module.FS;
    const out = {};
    for (const name of FS.readdir(f)) if (name !== '.' && name !== '..') out[name] = Array.from(FS.readFile(f + '/' + name));
    return out;
  }, folder);
}

await test('files picked appear in the list, chosen when one, bytes unchanged', async () => {
  const fs = await import('node:fs');
  const os = await import('node:os');
  const path = await import('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brenlow-page-'));
  fs.writeFileSync(path.join(dir, 'good.hex'), GOOD);
  fs.writeFileSync(path.join(dir, 'Odd.HEX'), Buffer.from(ODD));
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'not a programming file');
  const { page, context } = await open(origin + '/');
  await ready(page);
  const pick = async (names) => {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#choose-files')]);
    await chooser.accept(names.map((n) => path.join(dir, n)));
    await page.waitForFunction((n) => document.querySelectorAll('#file-list [role=option]').length === n &&
      brenlowFace.state().folder.startsWith('/picks/'), {}, names.filter((x) => /\.hex$/i.test(x)).length);
  };
  await pick(['good.hex', 'Odd.HEX', 'notes.txt']);
  assert.deepEqual(await rows(page, '#file-list'), ['good.hex', 'Odd.HEX']);
  const s = await state(page);
  assert.equal(s.lists[2].selected, -1);
  const copied = await inPage(page, s.folder);
  assert.deepEqual(copied['good.hex'], Array.from(Buffer.from(GOOD)));
  assert.deepEqual(copied['Odd.HEX'], ODD);
  await pick(['good.hex']);
  const one = await state(page);
  assert.notEqual(one.folder, s.folder, 'a fresh folder per pick');
  assert.equal(one.lists[2].selected, 0);
  fs.rmSync(dir, { recursive: true });
  await context.close();
});

await test('files dropped appear in the list, bytes unchanged; one dropped file is chosen', async () => {
  const { page, context } = await open(origin + '/');
  await ready(page);
  const drop = (files) => page.evaluate(async (list) => {
    const dt = new DataTransfer();
    for (const [name, bytes] of list) dt.items.add(new File([new Uint8Array(bytes)], name));
    document.getElementById('file-list').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  }, files);
  await drop([['a.hex', Array.from(Buffer.from(GOOD))], ['b.hex', ODD]]);
  await page.waitForFunction(() => document.querySelectorAll('#file-list [role=option]').length === 2);
  const s = await state(page);
  assert.deepEqual(await rows(page, '#file-list'), ['a.hex', 'b.hex']);
  assert.deepEqual((await inPage(page, s.folder))['b.hex'], ODD);
  // While the dialog asks, it takes no folder: the drop leaves nothing behind.
  const picks = () => page.evaluate(() => Module.FS.readdir('/picks').filter((n) => n[0] !== '.').length);
  const before = await picks();
  await page.click('#update');
  assert.equal((await state(page)).box.kind, 'ok');
  await drop([['d.hex', ODD]]);
  await page.evaluate(() => BrenlowFiles.settled());
  assert.deepEqual(await rows(page, '#file-list'), ['a.hex', 'b.hex']);
  assert.equal(await picks(), before);
  await page.click('#box-ok');
  await drop([['c.hex', ODD]]);
  await page.waitForFunction(() => brenlowFace.state().lists[2].rows.length === 1);
  const one = await state(page);
  assert.deepEqual(one.lists[2].rows.map((r) => r.text), ['c.hex']);
  assert.equal(one.lists[2].selected, 0);
  await context.close();
});

await test('a folder picked: its own "*.hex" files, bytes unchanged', async () => {
  const { page, context } = await open(origin + '/', {
    // The directory picker, as the browser would hand a folder over.
    before: () => {
      const file = (name, bytes) => ['file', name, new File([new Uint8Array(bytes)], name)];
      window.__folder = [file('one.hex', [0x3a, 0x0d, 0x0a]), file('two.Hex', [0, 0xe9]), file('readme.txt', [0x41]),
        ['directory', 'sub', null]];
      window.showDirectoryPicker = async () => ({
        name: 'firmware',
        async *entries() {
          for (const [kind, name, f] of window.__folder) yield [name, { kind, getFile: async () => f }];
        },
      });
    },
  });
  await ready(page);
  await page.click('#choose-folder');
  await page.waitForFunction(() => brenlowFace.state().lists[2].rows.length === 2);
  const s = await state(page);
  assert.match(s.folder, /^\/picks\/\d+\/firmware$/);
  assert.deepEqual(s.lists[2].rows.map((r) => r.text), ['one.hex', 'two.Hex']);
  assert.deepEqual(await inPage(page, s.folder), { 'one.hex': [0x3a, 0x0d, 0x0a], 'two.Hex': [0, 0xe9] });
  await context.close();
});

// ---------------------------------------------------------------------------
// A transfer, over a stand-in for the browser's MIDI with a unit behind it

async function withUnit(play, file, body) {
  const { page, context, errors } = await open(origin + '/', {
    permissions: ['midi', 'midi-sysex'],
    before: `(${browserMidiWithUnit})(${JSON.stringify(play)})`,
  });
  await ready(page);
  try {
    await page.waitForFunction(() => document.querySelectorAll('#out-list [role=option]').length > 0, { timeout: 3000 });
  } catch (e) {
    await context.close();
    // Where the Web MIDI layer is part of the build, its absence is a fault.
    if (process.env.BRENLOW_PAGE_NEEDS_MIDI === '1') throw new Error('the module lists no Web MIDI ports');
    return 'the module lists no Web MIDI ports (no Web MIDI transport in this build)';
  }
  await dropFile(page, 'unit.hex', file);
  // The choice by keyboard: Alt and the label's letter, then a row.
  for (const key of ['o', 'i']) {
    await page.keyboard.down('Alt');
    await page.keyboard.press(key);
    await page.keyboard.up('Alt');
    await page.keyboard.press('ArrowDown');
  }
  const s = await state(page);
  assert.deepEqual([s.lists[0].selected, s.lists[1].selected], [0, 0]);
  await body(page);
  assert.deepEqual(errors, []);
  await context.close();
  return '';
}

async function unitTest(name, play, file, body) {
  await test(name, () => withUnit(play, file, body));
}

const FILE = hexFile(12);

await unitTest('an update through the page: the unit receives the bytes picked, byte for byte',
  { asks: true, length: FILE.length }, FILE, async (page) => {
    await page.keyboard.down('Alt');
    await page.keyboard.press('f');
    await page.keyboard.up('Alt');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await focused(page), 'update');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /Download Completed/.test(brenlowFace.state().status), { timeout: 20000 });
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'Download Completed Successfully...Press Escape to quit');
    const wire = await page.evaluate(() => window.__wire);
    assert.deepEqual(wire, [1, 90, ...Buffer.from(FILE)]);
    assert.equal(await page.$eval('#bar', (e) => e.value), 10000);
  });

await unitTest('Esc during a transfer asks; No goes on, Yes closes the ports; the unit is told nothing',
  { asks: false, length: 0 }, FILE, async (page) => {
    // Closing the tab asks too (the browser's own question) while the dialog would.
    const closeAsks = () => page.evaluate(() => {
      const ev = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(ev);
      return ev.defaultPrevented;
    });
    assert.equal(await closeAsks(), false, 'before the transfer');
    await page.click('#update');
    await page.waitForFunction(() => brenlowFace.state().status === 'Programming');
    assert.equal(await closeAsks(), true, 'during the transfer');
    await page.keyboard.press('Escape');
    const box = await page.evaluate(() => ({ id: document.getElementById('box').dataset.boxId,
      hidden: document.getElementById('box').hidden, yes: !document.getElementById('box-yes').hidden,
      ok: !document.getElementById('box-ok').hidden, text: document.getElementById('box-text').textContent }));
    assert.deepEqual([box.hidden, box.yes, box.ok], [false, true, false]);
    assert.equal(box.id, String((await state(page)).box.id));
    assert.equal(await focused(page), 'box-no', 'No is the default');
    await page.keyboard.press('Escape');  // the question's Esc is No
    assert.equal(await page.$eval('#box', (e) => e.hidden), true);
    assert.equal((await state(page)).ended, 'running');
    await page.keyboard.press('Escape');
    await page.click('#box-yes');
    assert.equal((await state(page)).ended, 'cancel');
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'Closing MIDI Ports..');
    assert.deepEqual(await page.evaluate(() => window.__wire), [1, 90]);
  });

await unitTest('Enter in a list with the ports open ends as OK and closes them: the unit is heard no more',
  { asks: false, length: 0 }, FILE, async (page) => {
    assert.equal(await page.evaluate(() => window.__unit.listeners.size), 1, 'listening before');
    await page.focus('#file-list');
    await page.keyboard.press('Enter');
    assert.equal((await state(page)).ended, 'ok');
    assert.deepEqual(await page.evaluate(() => [window.__unit.listeners.size, window.__unit.input.connection]),
      [0, 'closed']);
    await page.evaluate(() => window.__unit.say(127));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await state(page)).posted, 0);
    assert.deepEqual(await page.evaluate(() => window.__wire), []);
  });

// ---------------------------------------------------------------------------
// Firefox: the same page, its prompt passed by its testing preferences, its
// own test ports listed

await test('in Firefox too: the page says why, asks on the button, and lists the browser\'s ports', async () => {
  const fs = await import('node:fs');
  const firefox = process.env.FIREFOX || '/usr/bin/firefox-esr';
  if (!fs.existsSync(firefox)) return `no ${firefox}`;
  const puppeteer = (await import('puppeteer-core')).default;
  const ff = await puppeteer.launch({ browser: 'firefox', executablePath: firefox, headless: true,
    extraPrefsFirefox: { 'dom.webmidi.gated': false, 'midi.prompt.testing': true,
      'media.navigator.permission.disabled': true, 'midi.testing': true } });
  try {
    const page = await ff.newPage();
    await page.goto(origin + '/');
    await ready(page);
    const w = await words(page);
    assert.deepEqual(await notice(page), { hidden: false, text: w.why, button: w.ask });
    await page.click('#midi-ask');
    await page.waitForFunction(() => document.getElementById('midi-notice').hidden, { timeout: 10000 });
    try {
      await page.waitForFunction(() => document.querySelectorAll('#out-list [role=option]').length > 0, { timeout: 3000 });
    } catch (e) {
      if (process.env.BRENLOW_PAGE_NEEDS_MIDI === '1') throw new Error('the module lists no Web MIDI ports');
      return 'the module lists no Web MIDI ports (no Web MIDI transport in this build)';
    }
    assert.ok((await rows(page, '#out-list')).some((r) => /MIDI Device Output Port/.test(r)));
  } finally {
    await ff.close();
  }
  return '';
});

await browser.close();
server.close();
if (failed) {
  console.log(`${failed} failed`);
  process.exit(1);
}
console.log('all passed');
