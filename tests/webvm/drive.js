// Drives the page in a headless browser inside the VM of scripts/alsa-vm.sh,
// as a user would: picks the unit's ports and the file, presses Update
// Firmware and reads the status line, with the unit emulator on the raw side
// of the card the browser sees. One browser per run, a fresh tab per case.
//
//   node drive.js BROWSER PAGE_DIR CASES.json
//
// BROWSER is chromium or firefox. CASES.json: {emulator, usb (usb-unit.sh or
// ""), unit: [NAME, PRODUCT] (usb), raw (the card's raw device otherwise),
// work, port, cases: [{name, file, emu: [ARG...], want, detail, pull,
// exact, emuExit}]}; want is the final status text and detail its title;
// pull, the share of the bar at which the unit is pulled out (usb) or its
// program ends; exact, the unit must have received the file byte for byte.
// Prints one line per case; exit 0 when all passed.
'use strict';
const puppeteer = require('puppeteer-core');
const {spawn, execFileSync} = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const [browserName, pageDir, casesPath] = process.argv.slice(2);
const plan = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
const secs = (t0) => ((Date.now() - t0) / 1000).toFixed(1);

const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json',
  '.ico': 'image/x-icon'};
// The page folder as a static host serves it, on the loopback address (a
// secure context for Web MIDI).
function serve(dir) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, rel.endsWith('/') ? rel + 'index.html' : rel);
    if (!file.startsWith(dir)) { res.writeHead(403); res.end(); return; }
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, {'content-type': types[path.extname(file)] || 'application/octet-stream'});
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function launch() {
  const common = {headless: true, timeout: 300000, protocolTimeout: 300000};
  if (browserName === 'firefox') {
    // Web MIDI without its add-on prompt, as a test profile may have it.
    return puppeteer.launch({...common, browser: 'firefox', executablePath: '/usr/bin/firefox-esr',
      extraPrefsFirefox: {'dom.webmidi.gated': false, 'midi.prompt.testing': true,
        'media.navigator.permission.disabled': true}});
  }
  return puppeteer.launch({...common, executablePath: '/usr/bin/chromium', args: ['--no-sandbox']});
}

// The unit: the emulator on the card's raw side, listening before the page sends.
function startUnit(name, raw, args) {
  const out = path.join(plan.work, `${browserName}.${name}.emu.out`);
  const err = path.join(plan.work, `${browserName}.${name}.emu.err`);
  const child = spawn(plan.emulator, ['--timeout', '120', '--raw', raw, ...args],
    {stdio: ['ignore', fs.openSync(out, 'w'), fs.openSync(err, 'w')]});
  const exited = new Promise((resolve) => child.on('exit', (code, sig) => resolve(sig ? 128 : code)));
  return {child, exited, out, err, ready: waitFile(out, /^ready:/m, 60000)};
}

async function waitFile(file, re, ms) {
  const t0 = Date.now();
  while (Date.now() - t0 < ms) {
    try { if (re.test(fs.readFileSync(file, 'utf8'))) return true; } catch (e) { /* not there yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

// The page's view of the dialog, as the DOM shows it.
const view = (page) => page.evaluate(() => {
  const rows = (id) => [...document.querySelectorAll(`#${id} [role=option]`)].map((r) => ({
    text: r.textContent, offered: r.getAttribute('aria-disabled') !== 'true',
    selected: r.getAttribute('aria-selected') === 'true'}));
  const st = document.querySelector('#status');
  const bar = document.querySelector('#bar');
  return {out: rows('out-list'), in: rows('in-list'), files: rows('file-list'),
    status: st ? st.textContent : null, detail: st ? st.getAttribute('title') : null,
    bar: bar ? bar.value / (bar.max || 10000) : 0,
    update: !!document.querySelector('#update') && !document.querySelector('#update').disabled,
    box: document.querySelector('#box') && !document.querySelector('#box').hidden ?
      document.querySelector('#box-text').textContent : null};
});

// Each look runs a script in the page: in the VM one costs the page's
// single core about as much as a round trip, so the longer waits look less
// often.
async function until(page, what, test, ms, every = 250) {
  const t0 = Date.now();
  let v;
  for (;;) {
    v = await view(page);
    if (test(v)) return v;
    if (Date.now() - t0 > ms) throw new Error(`${what}: not within ${ms / 1000} s; status '${v.status}'` +
      `${v.box ? `, box '${v.box}'` : ''}; out [${v.out.map((r) => r.text)}], in [${v.in.map((r) => r.text)}], ` +
      `files [${v.files.map((r) => r.text)}]`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// A click on the row of `list` whose text holds `text`.
async function pick(page, list, text) {
  const v = await until(page, `${list} row '${text}'`, (v) => v[list].some((r) => r.text.includes(text) && r.offered), 60000);
  const row = v[list].findIndex((r) => r.text.includes(text));
  const id = {out: 'out-list', in: 'in-list', files: 'file-list'}[list];
  await page.click(`#${id} [role=option]:nth-child(${row + 1})`);
  await until(page, `${list} row '${text}' selected`, (v) => v[list][row] && v[list][row].selected, 30000);
}

// The user's file, through the page's own button and the browser's chooser.
async function chooseFile(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser({timeout: 60000}), page.click('#choose-files')]);
  await chooser.accept([file]);
}

// Opened as a user opens it: once the page is up, the MIDI permission it
// asks for (the browser grants it here) is asked by its own button.
async function open(page, url) {
  await page.goto(url, {timeout: 300000});
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', {timeout: 300000, polling: 500});
  const ask = await page.$('#midi-ask');
  if (ask && await ask.evaluate((b) => !b.closest('[hidden]'))) await ask.click();
}

async function runCase(browser, url, c) {
  const t0 = Date.now();
  let raw = plan.raw;
  if (plan.usb) {
    // Plugged in again after a case that pulled it out.
    try {
      raw = execFileSync(plan.usb, ['raw', plan.unit[0]], {encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore']}).trim();
    } catch (e) {
      raw = execFileSync(plan.usb, ['plug', ...plan.unit], {encoding: 'utf8'}).trim();
    }
  }
  const received = path.join(plan.work, `${browserName}.${c.name}.received`);
  const unit = startUnit(c.name, raw, [...c.emu, '--write', received]);
  if (!await unit.ready) throw new Error(`the emulator was not ready: ${fs.readFileSync(unit.err, 'utf8')}`);
  const page = await browser.newPage();
  try {
    page.on('pageerror', (e) => console.log(`  page error: ${e.message}`));
    await open(page, url);
    const loaded = Date.now();
    await pick(page, 'out', plan.port);
    await pick(page, 'in', plan.port);
    await chooseFile(page, c.file);
    await pick(page, 'files', path.basename(c.file));
    const ready = Date.now();
    await page.click('#update');
    if (c.pull !== undefined) {
      await until(page, 'the transfer under way', (v) => v.bar >= c.pull, 120000, 500);
      if (plan.usb) execFileSync(plan.usb, ['unplug', plan.unit[0]]);
      else unit.child.kill('SIGKILL');
    }
    const v = await until(page, `'${c.want}'`, (v) => v.status === c.want, 180000, 1000);
    const ended = Date.now();
    if (c.detail && v.detail !== c.detail) throw new Error(`detail '${v.detail}', want '${c.detail}'`);
    // It stays that way: nothing more moves once it has said so.
    await new Promise((r) => setTimeout(r, 2000));
    const after = await view(page);
    if (after.status !== v.status || after.bar !== v.bar) throw new Error(`moved on after '${c.want}': '${after.status}' bar ${after.bar}`);
    const rc = await Promise.race([unit.exited, new Promise((r) => setTimeout(() => r('running'), 30000))]);
    if (rc === 'running') unit.child.kill('SIGKILL');
    if (c.emuExit !== undefined && rc !== c.emuExit) throw new Error(`emulator exit ${rc}, want ${c.emuExit}: ${fs.readFileSync(unit.err, 'utf8')}`);
    const summary = (fs.readFileSync(unit.out, 'utf8').match(/^summary:.*$/m) || ['no summary'])[0];
    let bytes = '';
    if (c.exact) {
      const want = fs.readFileSync(c.file), got = fs.existsSync(received) ? fs.readFileSync(received) : Buffer.alloc(0);
      if (!want.equals(got)) throw new Error(`received ${got.length} bytes differ from the file's ${want.length}`);
      bytes = `, ${got.length} bytes byte for byte`;
    }
    console.log(`case ${browserName}.${c.name}: '${v.status}'${bytes}; page ready ${((loaded - t0) / 1000).toFixed(1)} s, ` +
      `chosen ${((ready - loaded) / 1000).toFixed(1)} s, update ${((ended - ready) / 1000).toFixed(1)} s; ${summary}`);
  } finally {
    if (await Promise.race([unit.exited.then(() => false), Promise.resolve(true)])) unit.child.kill('SIGKILL');
    await page.close().catch(() => {});
  }
}

(async () => {
  const server = await serve(path.resolve(pageDir));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const t0 = Date.now();
  const browser = await launch();
  console.log(`${browserName}: ${await browser.version()} launched in ${secs(t0)} s`);
  if (browserName === 'chromium') {
    // Chrome asks for every MIDI use; a test grants both or it is refused.
    await browser.defaultBrowserContext().overridePermissions(url, ['midi', 'midi-sysex']);
  }
  let failed = 0;
  for (const c of plan.cases) {
    try {
      await runCase(browser, url, c);
    } catch (e) {
      failed++;
      console.log(`FAIL: ${browserName}.${c.name}: ${e.message}`);
    }
  }
  await browser.close();
  server.close();
  process.exit(failed ? 1 : 0);
})().catch((e) => { console.log(`FAIL: ${browserName}: ${e.message}`); process.exit(1); });
