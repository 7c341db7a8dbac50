// Runs the faces' conformance table on the page in headless Chromium: serves
// the folder the test build left (the page, table.html, the table's module)
// on 127.0.0.1, loads table.html once per row and runs that row; the mouse
// and keys the row's driver asks for (table.js's tableInput) are the
// browser's real input. Every row runs over each MIDI layer asked for:
// "webmidi" (the page's own Web MIDI layer over fake ports in the page) and
// "fake" (the fake MIDI layer). Prints each row's name and outcome; exits 0
// only when every row passed.
//
//   node run-table.mjs FOLDER [CHROMIUM] [MIDI,...]   (default: webmidi,fake)
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');

const folder = path.resolve(process.argv[2] || '');
const chromium = process.argv[3] || '/usr/bin/chromium';
const layers = (process.argv[4] || 'webmidi,fake').split(',').filter(Boolean);
const over = {webmidi: 'over fake Web MIDI ports', fake: 'over the fake MIDI layer'};
for (const l of layers) {
  if (!over[l]) {
    console.error(`no MIDI layer ${l}: webmidi or fake`);
    process.exit(2);
  }
}
if (!fs.existsSync(path.join(folder, 'table.html'))) {
  console.error(`no table.html in ${folder}: build the web preset first`);
  process.exit(2);
}

const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
               '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml'};
const server = http.createServer((req, res) => {
  if (req.url === '/favicon.ico') {
    res.writeHead(204).end();
    return;
  }
  const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
  const file = path.join(folder, rel);
  if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                      'Cache-Control': 'no-store'});
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  // As root Chromium runs only without its sandbox.
  args: ['--no-sandbox', '--disable-gpu'],
});
let failed = 0, ran = 0;
try {
  await browser.defaultBrowserContext().overridePermissions(origin, ['midi', 'midi-sysex']);
  const page = await browser.newPage();
  const problems = [];
  // An error in the page ends the row at once: its driver would wait forever.
  let pageFailed = () => {};
  page.on('pageerror', (e) => {
    problems.push(`page error: ${e.message}`);
    pageFailed(e);
  });
  page.on('console', (m) => {
    if (process.env.TABLE_VERBOSE) console.log(`  [page] ${m.text()}`);
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  // Leaving a row's page mid-transfer has the browser ask first (the page's
  // beforeunload): the next row's load says yes. Any other browser dialog is
  // none of the page's.
  page.on('dialog', async (d) => {
    if (d.type() !== 'beforeunload') problems.push(`a browser ${d.type()} box: ${d.message()}`);
    await d.accept();
  });
  // A user's input, from the row's driver in the page.
  await page.exposeFunction('tableInput', async (ev) => {
    switch (ev.type) {
      case 'click': await page.mouse.click(ev.x, ev.y); break;
      case 'key': await page.keyboard.press(ev.key); break;
      case 'down': await page.keyboard.down(ev.key); break;
      case 'up': await page.keyboard.up(ev.key); break;
      default: throw new Error(`no such input: ${ev.type}`);
    }
  });

  const open = async (row, midi) => {
    await page.goto(`${origin}/table.html?row=${row}&midi=${midi}`, {waitUntil: 'load'});
    await page.waitForFunction('window.faceTableReady === true', {timeout: 30000});
  };
  await open(0, layers[0]);
  const rows = await page.evaluate('Module.faceTableRows()');
  // TABLE_ROWS="3 5" runs only those rows (when looking into one).
  const only = (process.env.TABLE_ROWS || '').split(/[ ,]+/).filter(Boolean).map(Number);
  for (const midi of layers) {
    console.log(`rows ${rows}, ${over[midi]}`);
    for (let i = 0; i < rows; ++i) {
      if (only.length && !only.includes(i)) continue;
      problems.length = 0;
      ++ran;
      let t0 = Date.now();
      let result;
      try {
        await open(i, midi);
        t0 = Date.now();
        // A row that never finishes is a face that stopped answering.
        let timer;
        const late = new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error('no end after 60 s')), 60000);
          pageFailed = () => reject(new Error('the page failed'));
        });
        result = await Promise.race([late, page.evaluate((row) => window.faceTable.run(row), i)])
            .finally(() => clearTimeout(timer));
      } catch (e) {
        const name = await page.evaluate((row) => Module.faceTableName(row), i).catch(() => `row ${i}`);
        result = {index: i, name, diff: `  the row did not run: ${e.message}\n`};
      }
      const ms = Date.now() - t0;
      const diff = (result ? result.diff : '  the row reported nothing\n') +
          problems.map((p) => `  ${p}\n`).join('');
      const name = result && result.name;
      if (diff) {
        ++failed;
        console.log(`FAIL ${midi} ${i} ${name} (${ms} ms)\n${diff}`);
      } else {
        console.log(`ok ${midi} ${i} ${name} (${ms} ms)`);
      }
    }
  }
  const all = rows * layers.length;
  console.log(failed ? `${failed} of ${ran} rows failed`
                     : ran === all ? `all ${all} rows passed (${layers.join(', ')})`
                                   : `${ran} of ${all} rows run, all passed`);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
