// The README's picture of the page: MIDI allowed, a unit on "Unit Port", a
// file dropped, and the update run to its end.
//   node screenshot.mjs OUT.png     (BRENLOW_PAGE_DIR: the page's folder)
import { serve, launch, pageDir } from './serve.mjs';
import { browserMidiWithUnit, dropFile, hexFile } from './stand-in.mjs';

const out = process.argv[2] || 'page.png';
const server = await serve(pageDir());
const browser = await launch();
const origin = `http://127.0.0.1:${server.port}`;
const context = await browser.createBrowserContext();
await context.overridePermissions(origin, ['midi', 'midi-sysex']);
const page = await context.newPage();
await page.setViewport({ width: 780, height: 230 });
const file = hexFile(40);
await page.evaluateOnNewDocument(`(${browserMidiWithUnit})(${JSON.stringify({ asks: true, length: file.length })})`);
await page.goto(origin + '/');
await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
await page.waitForFunction(() => document.querySelectorAll('#out-list [role=option]').length > 0);
await dropFile(page, 'synth-2.15.hex', file);
await page.click('#out-list [role=option]');
await page.click('#in-list [role=option]');
await page.click('#update');
await page.waitForFunction(() => /Download Completed/.test(brenlowFace.state().status), { timeout: 20000 });
await page.screenshot({ path: out });
await browser.close();
server.close();
console.log(`screenshot: ${out}`);
