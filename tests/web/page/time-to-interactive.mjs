// The page's time to interactive in headless Chromium, printed (a figure, not
// a test): from the start of the navigation to the dialog drawn and taking
// input (the module loaded, the dialog bound), each load in a fresh browser
// context with nothing cached, from a server on 127.0.0.1.
//   node time-to-interactive.mjs [loads]     (default 10)
import fs from 'node:fs';
import path from 'node:path';
import { serve, launch, pageDir } from './serve.mjs';

const loads = Number(process.argv[2] || 10);
const dir = pageDir();
const server = await serve(dir);
const browser = await launch();
const times = [];
for (let i = 0; i < loads; i++) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.port}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', { timeout: 30000 });
  times.push(await page.evaluate(() => window.brenlowReady));
  await context.close();
}
await browser.close();
server.close();
times.sort((a, b) => a - b);
const bytes = fs.readdirSync(dir).reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);
const ms = (t) => t.toFixed(1) + ' ms';
console.log(`page folder: ${fs.readdirSync(dir).length} files, ${(bytes / 1024).toFixed(0)} KiB`);
console.log(`time to interactive over ${loads} loads: median ${ms(times[Math.floor(times.length / 2)])}, ` +
  `min ${ms(times[0])}, max ${ms(times[times.length - 1])}`);
