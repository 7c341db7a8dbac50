// A stand-in for the browser's MIDI with a unit behind it, and programming
// files to send it: for the page's tests and its screenshot.

// One port each way named "Unit Port", and a unit on it that confirms a start
// request and, when `asks`, asks for the file character by character until it
// has `length` of them, then says it is done. What it received is in
// window.__wire (controller 8's values).
export function browserMidiWithUnit(play) {
  window.__wire = [];
  const listeners = new Set();
  const port = (type) => ({
    id: 'unit-' + type, type, name: 'Unit Port', manufacturer: '', state: 'connected', connection: 'closed',
    open() { this.connection = 'open'; return Promise.resolve(this); },
    close() { this.connection = 'closed'; return Promise.resolve(this); },
    addEventListener(kind, f) { if (kind === 'midimessage') listeners.add(f); },
    removeEventListener(kind, f) { listeners.delete(f); },
  });
  const input = port('input');
  const output = port('output');
  const say = (value) => setTimeout(() => {
    for (const f of Array.from(listeners)) f({ data: new Uint8Array([0xb0, 11, value]) });
  }, 0);
  window.__unit = { say, listeners, input };
  let phase = 'idle';
  let got = 0;
  output.send = (bytes) => {
    if (bytes[0] !== 0xb0 || bytes[1] !== 8) return;
    window.__wire.push(bytes[2]);
    if (phase === 'idle' && bytes[2] === 1) { phase = 'confirmed'; say(90); return; }
    if (phase === 'confirmed' && bytes[2] === 90) { phase = 'sending'; if (play.asks) say(127); return; }
    if (phase === 'sending') {
      got += 1;
      if (got < play.length) say(127);
      else { phase = 'done'; say(85); }
    }
  };
  const access = { inputs: new Map([[input.id, input]]), outputs: new Map([[output.id, output]]),
    sysexEnabled: false, onstatechange: null, addEventListener() {}, removeEventListener() {} };
  navigator.requestMIDIAccess = () => Promise.resolve(access);
}

// A programming file with data records (one that holds none is asked about).
export function hexFile(records) {
  let text = '';
  for (let r = 0; r < records; r++) {
    const data = Array.from({ length: 16 }, (_, i) => (r * 16 + i * 7) & 0xff);
    const bytes = [16, (r * 16) >> 8, (r * 16) & 0xff, 0, ...data];
    const sum = (0x100 - (bytes.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    text += ':' + [...bytes, sum].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('') + '\r\n';
  }
  return text + ':00000001FF\r\n';
}

// Drops one file named `name` holding `text` on the page, as a drag from the
// desktop does, and waits until the file list has chosen it.
export async function dropFile(page, name, text) {
  await page.evaluate((n, t) => {
    const dt = new DataTransfer();
    dt.items.add(new File([t], n));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  }, name, text);
  await page.waitForFunction(() => brenlowFace.state().lists[2].selected === 0);
}
