'use strict';
// A desktop for the picture apps made in a temporary folder: XDG data and
// configuration folders holding desktop entries, GIO's MIME cache for them, a
// MIME-apps list naming the default, icon themes and loose icons. The tests,
// the benchmark and the tour run imageApps in a child process whose
// environment (desktop.env) points at it.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

// ---------------------------------------------------------------------------
// PNG files, small enough to write by hand.

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const pngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// An RGBA PNG of one colour, [r, g, b, a] with each 0 to 255.
function solidPng(width, height, colour) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter method, no interlace
  const row = Buffer.alloc(1 + width * 4);
  for (let x = 0; x < width; x++) row.set(colour, 1 + x * 4);
  const rows = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    pngSignature,
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Reads a PNG file: its header, and for 8-bit RGBA without interlace its
// pixels, as pixel(x, y) = [r, g, b, a].
function readPng(buffer) {
  if (!buffer.subarray(0, 8).equals(pngSignature)) throw new Error('not a PNG file');
  if (buffer.toString('latin1', 12, 16) !== 'IHDR') throw new Error('the first chunk is not IHDR');
  const png = {
    width: buffer.readUInt32BE(16),
    height: buffer.readUInt32BE(20),
    bitDepth: buffer[24],
    colourType: buffer[25],
    interlace: buffer[28],
  };
  const data = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') data.push(buffer.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  if (png.bitDepth !== 8 || png.colourType !== 6 || png.interlace !== 0) return png;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = png.width * 4;
  const pixels = Buffer.alloc(stride * png.height);
  for (let y = 0; y < png.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= 4 ? pixels[y * stride + i - 4] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const upLeft = i >= 4 && y > 0 ? pixels[(y - 1) * stride + i - 4] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      pixels[y * stride + i] = (line[i] + predicted) & 0xff;
    }
  }
  png.pixel = (x, y) => [...pixels.subarray(y * stride + x * 4, y * stride + x * 4 + 4)];
  return png;
}

function hex([r, g, b]) {
  return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

function solidSvg(colour) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">` +
    `<rect width="64" height="64" fill="${hex(colour)}"/></svg>\n`;
}

function solidXpm(size, colour) {
  const rows = Array.from({ length: size }, () => `"${'a'.repeat(size)}"`);
  return `/* XPM */\nstatic char *icon[] = {\n"${size} ${size} 1 1",\n"a c ${hex(colour).toUpperCase()}",\n${rows.join(',\n')}\n};\n`;
}

// ---------------------------------------------------------------------------
// The desktop.

function write(file, contents) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, contents);
  return file;
}

// A theme description: `folders` is [{ subdir, size, type, minSize, maxSize }].
function indexTheme(name, { inherits, folders }) {
  const lines = ['[Icon Theme]', `Name=${name}`];
  if (inherits) lines.push(`Inherits=${inherits.join(',')}`);
  lines.push(`Directories=${folders.map((f) => f.subdir).join(',')}`, '');
  for (const f of folders) {
    lines.push(`[${f.subdir}]`, `Size=${f.size}`, `Type=${f.type ?? 'Threshold'}`);
    if (f.minSize) lines.push(`MinSize=${f.minSize}`);
    if (f.maxSize) lines.push(`MaxSize=${f.maxSize}`);
    lines.push('');
  }
  return lines.join('\n');
}

const hicolorFolders = [
  { subdir: '16x16/apps', size: 16 },
  { subdir: '32x32/apps', size: 32 },
  { subdir: '48x48/apps', size: 48 },
  { subdir: 'scalable/apps', size: 128, type: 'Scalable', minSize: 8, maxSize: 512 },
];

class Desktop {
  constructor(prefix = 'stageglass-apps-') {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.home = path.join(this.root, 'home');
    this.dataHome = path.join(this.root, 'data-home');
    this.dataDir = path.join(this.root, 'data-dir');
    this.configHome = path.join(this.root, 'config-home');
    this.configDir = path.join(this.root, 'config-dir');
    for (const folder of [this.home, this.dataHome, this.dataDir, this.configHome, this.configDir]) {
      fs.mkdirSync(folder, { recursive: true });
    }
    this.pngOpeners = new Map(); // applications folder -> desktop-file IDs that open PNG
    this.env = {
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_DATA_DIRS: this.dataDir,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CONFIG_DIRS: this.configDir,
      XDG_CURRENT_DESKTOP: '',
      LANGUAGE: '',
      LC_ALL: 'C',
    };
  }

  // The data folder of a place: 'home' (the user's) or 'system'.
  data(place) {
    return place === 'home' ? this.dataHome : this.dataDir;
  }

  // A desktop entry; `name` is a string or { '': name, de: localized, ... }.
  // Returns the path of its file.
  addEntry({ place = 'system', id, name, categories = 'Graphics;', icon, opensPng = true }) {
    const names = typeof name === 'string' ? { '': name } : name;
    const lines = ['[Desktop Entry]', 'Type=Application'];
    for (const [locale, text] of Object.entries(names)) lines.push(locale ? `Name[${locale}]=${text}` : `Name=${text}`);
    lines.push('Exec=true %f', `Categories=${categories}`);
    if (icon !== undefined) lines.push(`Icon=${icon}`);
    if (opensPng) lines.push('MimeType=image/png;');
    const folder = path.join(this.data(place), 'applications');
    const file = write(path.join(folder, `${id}.desktop`), `${lines.join('\n')}\n`);
    if (opensPng) {
      if (!this.pngOpeners.has(folder)) this.pngOpeners.set(folder, []);
      this.pngOpeners.get(folder).push(`${id}.desktop`);
    }
    return file;
  }

  setDefault(id) {
    write(path.join(this.configHome, 'mimeapps.list'), `[Default Applications]\nimage/png=${id}.desktop\n`);
  }

  addTheme(place, name, description) {
    write(path.join(this.data(place), 'icons', name, 'index.theme'), indexTheme(name, description));
  }

  setUserTheme(name) {
    write(path.join(this.configHome, 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-icon-theme-name=${name}\n`);
  }

  // An icon file; `file` is a path relative to the place's icons folder.
  addIcon(place, file, contents) {
    return write(path.join(this.data(place), 'icons', file), contents);
  }

  // GIO finds which entries open a type through each applications folder's
  // MIME cache, as update-desktop-database writes it.
  writeMimeCaches() {
    for (const [folder, ids] of this.pngOpeners) {
      write(path.join(folder, 'mimeinfo.cache'), `[MIME Cache]\nimage/png=${ids.join(';')};\n`);
    }
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

const colours = {
  red: [255, 0, 0, 255],
  black: [0, 0, 0, 255],
  yellow: [255, 255, 0, 255],
  magenta: [255, 0, 255, 255],
  cyan: [0, 255, 255, 255],
  green: [0, 255, 0, 255],
  blue: [0, 0, 255, 255],
  orange: [255, 128, 0, 255],
  white: [255, 255, 255, 255],
  grey: [128, 128, 128, 255],
};

// The desktop the tests, and the tour on a machine without picture editors,
// look at. `expected` is the answer in the C locale: name, path, and the
// colour of the icon at its centre (null: no icon).
function pictureDesktop() {
  const d = new Desktop();
  d.addTheme('system', 'hicolor', { folders: hicolorFolders });
  // Parent inherits back from Fixture: a loop the lookup must cut.
  d.addTheme('system', 'Parent', { inherits: ['Fixture'], folders: [hicolorFolders[3]] });
  d.addTheme('home', 'Fixture', { inherits: ['Parent'], folders: hicolorFolders.slice(0, 3) });
  d.setUserTheme('Fixture');

  // The user's theme comes before hicolor.
  d.addIcon('home', 'Fixture/32x32/apps/zeta.png', solidPng(32, 32, colours.red));
  d.addIcon('system', 'hicolor/32x32/apps/zeta.png', solidPng(32, 32, colours.black));
  // Within a theme, the folder of the size asked for wins over nearer folders.
  d.addIcon('home', 'Fixture/16x16/apps/alpha.png', solidPng(16, 16, colours.yellow));
  d.addIcon('home', 'Fixture/32x32/apps/alpha.png', solidPng(32, 32, colours.magenta));
  d.addIcon('home', 'Fixture/48x48/apps/alpha.png', solidPng(48, 48, colours.cyan));
  d.addIcon('system', 'hicolor/32x32/apps/alpha.png', solidPng(32, 32, colours.black));
  // A theme's parent is searched before hicolor.
  d.addIcon('system', 'Parent/scalable/apps/brush.svg', solidSvg(colours.orange));
  d.addIcon('system', 'hicolor/scalable/apps/brush.svg', solidSvg(colours.black));
  // Only hicolor has it: the nearest size, scaled down; and a scalable one.
  d.addIcon('system', 'hicolor/48x48/apps/paint-two.png', solidPng(48, 48, colours.green));
  d.addIcon('system', 'hicolor/scalable/apps/paint-ten.svg', solidSvg(colours.blue));
  // In no theme: the plain icon folders, here as XPM.
  d.addIcon('home', 'beta.xpm', solidXpm(16, colours.white));
  // A file named by its path, not square.
  const wide = d.addIcon('home', 'wide/canvas.png', solidPng(64, 32, colours.grey));
  // Found, but not a picture.
  d.addIcon('system', 'hicolor/32x32/apps/broken.png', Buffer.from('not a picture at all'));

  const zeta = d.addEntry({ id: 'org.example.Zeta', name: 'Zeta Paint', categories: 'Graphics;RasterGraphics;', icon: 'zeta' });
  const alpha = d.addEntry({ id: 'alpha', name: 'alpha draw', icon: 'alpha.png' });
  const beta = d.addEntry({ id: 'Beta', name: 'Beta Sketch.app', icon: 'beta' });
  const brush = d.addEntry({ id: 'brush', name: { '': 'Brush', de: 'Pinsel' }, icon: 'brush' });
  const missing = d.addEntry({ id: 'missing', name: 'Missing Icon', icon: 'no-such-icon' });
  const broken = d.addEntry({ id: 'broken', name: 'Broken Icon', icon: 'broken' });
  d.addEntry({ id: 'paint2', name: 'Paint 2', icon: 'paint-two' });
  const paint2Home = d.addEntry({ place: 'home', id: 'paint2-user', name: 'Paint 2', icon: 'paint-two' });
  const paint10 = d.addEntry({ id: 'paint10', name: 'Paint 10', icon: 'paint-ten' });
  const wideEntry = d.addEntry({ id: 'wide', name: 'Wide Canvas', icon: wide });
  d.addEntry({ id: 'viewer', name: 'A Viewer', categories: 'Graphics;Viewer;', icon: 'alpha' });
  d.addEntry({ id: 'office', name: 'An Office', categories: 'Office;', icon: 'alpha' });
  d.addEntry({ id: 'notpng', name: 'A Painter Of Other Pictures', opensPng: false, icon: 'alpha' });
  d.setDefault('org.example.Zeta');
  d.writeMimeCaches();

  const expected = [
    { name: 'Zeta Paint', path: zeta, colour: colours.red },
    { name: 'alpha draw', path: alpha, colour: colours.magenta },
    { name: 'Beta Sketch', path: beta, colour: colours.white },
    { name: 'Broken Icon', path: broken, colour: null },
    { name: 'Brush', path: brush, colour: colours.orange },
    { name: 'Missing Icon', path: missing, colour: null },
    { name: 'Paint 2', path: paint2Home, colour: colours.green }, // the user's entry is listed first
    { name: 'Paint 10', path: paint10, colour: colours.blue },
    { name: 'Wide Canvas', path: wideEntry, colour: colours.grey },
  ];
  return { desktop: d, expected, colours };
}

// A script for runIsolated. `body` runs in an async function with the addon
// as `sg` and returns an object of imageApps answers; the script prints it as
// one JSON line, each icon Buffer as base64 beside the object's own keys.
function imageAppsScript(body) {
  return `
    const sg = require('stageglass');
    const plain = (apps) => apps.map((app) => ({
      ...app, keys: Object.keys(app),
      ...(app.icon !== undefined && { icon: Buffer.from(app.icon).toString('base64'), iconIsBuffer: Buffer.isBuffer(app.icon) }),
    }));
    (async () => { ${body} })().then(
      (answers) => console.log(JSON.stringify(Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, plain(v)])))),
      (error) => console.log(JSON.stringify({ error: error.message })));
  `;
}

module.exports = { Desktop, pictureDesktop, solidPng, solidSvg, readPng, imageAppsScript, colours, hicolorFolders };
