// The page's folder served on 127.0.0.1, and Debian's Chromium driven by
// puppeteer-core, for the page's tests and its time to interactive.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png' };

// Serves `dir` as a static host would; resolves to { port, close }.
export function serve(dir) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(path.resolve(dir)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ port: server.address().port, close: () => server.close() })));
}

// A LAN-like name for this machine: the page opened by it is not a secure
// context, as from another computer's address.
export const LAN_HOST = 'brenlow-lan.test';

export function launch() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', `--host-resolver-rules=MAP ${LAN_HOST} 127.0.0.1`],
  });
}

export function pageDir() {
  const dir = process.env.BRENLOW_PAGE_DIR ||
    path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../build/web/page');
  if (!fs.existsSync(path.join(dir, 'index.html'))) throw new Error(`no page in ${dir}: build the web preset first`);
  return path.resolve(dir);
}
