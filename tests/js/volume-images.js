'use strict';
// Small ext4 images with chosen UUIDs, loop-mounted under a temporary folder
// of their own, for the volume and folder-lookup tests. Everything mounted or
// attached is unmounted and detached again by cleanup(), whatever happened.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The system's tools are not under test: they run without any sanitizer
// runtime preloaded into the tests.
const toolEnv = { ...process.env };
delete toolEnv.LD_PRELOAD;

function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: toolEnv }).trim();
}

function onPath(command) {
  const folders = (process.env.PATH || '').split(':').concat(['/usr/sbin', '/sbin']);
  return folders.some((folder) => {
    try {
      fs.accessSync(path.join(folder, command), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// Why images cannot be mounted here, or null when they can.
function whyNoImages() {
  if (process.getuid() !== 0) return 'mounting ext4 images needs root';
  for (const command of ['mkfs.ext4', 'losetup', 'mount', 'umount']) {
    if (!onPath(command)) return `${command} is not installed`;
  }
  if (!fs.existsSync('/dev/loop-control')) return 'no loop device support (/dev/loop-control is missing)';
  try {
    run('losetup', ['--find']);
  } catch {
    return 'no free loop device';
  }
  return null;
}

// A UUID text as mkfs.ext4 takes it (with dashes) from the 32-digit form.
function dashed(hex) {
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// A random volume UUID text (32 lowercase hexadecimal digits) with the given
// first byte, so that parallel test files never share one by chance.
function randomUuid(firstByte) {
  const bytes = require('node:crypto').randomBytes(16);
  if (firstByte !== undefined) bytes[0] = firstByte;
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return bytes.toString('hex');
}

// Every image set's folder begins so; those this process made are its own.
const folderPrefix = path.join(os.tmpdir(), 'stageglass-volume-');
const ownFolders = new Set();

class Images {
  constructor() {
    this.folder = fs.mkdtempSync(folderPrefix);
    ownFolders.add(this.folder);
    this.mounted = []; // mount points, latest last
    this.devices = []; // loop devices attached
    this.count = 0;
    this.points = 0;
  }

  // A new image file formatted as ext4 (256-byte inodes, so birth times are
  // kept) with the UUID `uuid` (32 hexadecimal digits, or 'null' for none).
  make(uuid, { megabytes = 8, inodes } = {}) {
    const file = path.join(this.folder, `image-${++this.count}.ext4`);
    fs.writeFileSync(file, '');
    fs.truncateSync(file, megabytes << 20);
    const args = ['-F', '-q', '-t', 'ext4', '-I', '256', '-U', uuid === 'null' ? 'null' : dashed(uuid)];
    if (inodes) args.push('-N', String(inodes));
    run('mkfs.ext4', [...args, file]);
    return file;
  }

  // A fresh empty folder under this set's temporary folder.
  point(name = `mount ${++this.points}`) {
    const folder = path.join(this.folder, name);
    fs.mkdirSync(folder, { recursive: true });
    return folder;
  }

  // Attaches `file` to a loop device and mounts it at a fresh folder, or at
  // `at`. Returns the mount point.
  mount(file, at = this.point()) {
    const device = run('losetup', ['--find', '--show', file]);
    this.devices.push(device);
    run('mount', ['-t', 'ext4', device, at]);
    this.mounted.push({ point: at, device, file: fileOf(device) });
    return at;
  }

  mountTmpfs(at = this.point()) {
    run('mount', ['-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', at]);
    this.mounted.push({ point: at, device: null });
    return at;
  }

  // Unmounts the mount at `point` and detaches its loop device. Each is
  // forgotten only once it is undone, so that cleanup() still undoes what
  // a failure here left behind.
  unmount(point) {
    const index = this.mounted.findIndex((entry) => entry.point === point);
    if (index < 0) throw new Error(`${point} is not mounted here`);
    const { device, file } = this.mounted[index];
    unmountBusy(point);
    this.mounted.splice(index, 1);
    if (device) {
      this.detach(device);
      awaitRelease(device, file);
    }
  }

  detach(device) {
    run('losetup', ['--detach', device]);
    const index = this.devices.indexOf(device);
    if (index >= 0) this.devices.splice(index, 1);
  }

  cleanup() {
    for (const { point } of this.mounted.reverse()) {
      try {
        unmountBusy(point);
      } catch {
        try {
          run('umount', ['--lazy', point]);
        } catch {
          // nothing more to try; the loop device below still goes
        }
      }
    }
    this.mounted = [];
    for (const device of this.devices) {
      try {
        run('losetup', ['--detach', device]);
      } catch {
        // already gone
      }
    }
    this.devices = [];
    fs.rmSync(this.folder, { recursive: true, force: true });
    ownFolders.delete(this.folder);
  }
}

// Blocks the thread for `ms` milliseconds: the helpers here are synchronous,
// like the tools they run.
function pause(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// The image file behind a loop device (as the kernel names it), or null once
// it is detached.
function fileOf(device) {
  try {
    return fs.readFileSync(`/sys/block/${path.basename(device)}/loop/backing_file`, 'utf8').trim();
  } catch {
    return null;
  }
}

// A detached loop device is cleared only when its last user lets go, and a
// file system unmounted here lives on, with writes not yet on the image, for
// as long as a copy of its mount does in another mount namespace. Mounting
// the image again before then would read it as it was. So an unmount waits
// for the device to be cleared (or to serve another file).
function awaitRelease(device, file, timeout = 60_000) {
  if (file === null) return; // no sysfs to watch
  const end = Date.now() + timeout;
  while (fileOf(device) === file) {
    if (Date.now() > end) throw new Error(`${device} still holds ${file}: something keeps its file system mounted`);
    pause(10);
  }
}

// Decodes the octal escapes (space, tab, newline, backslash) of a mount
// point as /proc/self/mountinfo writes it.
function unescapeMountPoint(text) {
  return text.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
}

// Lets go of the copies that a new mount namespace holds of other processes'
// image mounts, so that it never keeps their file systems alive; `keep`
// lists image folders whose mounts stay. Lazily, since nothing here has them
// open, and deepest first. A copy can also vanish meanwhile (its owner
// removing the folder it sits on takes it along), which fails that one
// umount; the list is read again until nothing foreign is left.
function releaseForeignImages(keep = []) {
  const foreign = () => fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n')
    .map((line) => line.split(' ')[4])
    .filter(Boolean)
    .map(unescapeMountPoint)
    .filter((point) => point.startsWith(folderPrefix) && !keep.some((folder) => point.startsWith(`${folder}/`)))
    .reverse();
  let failure = null;
  for (let attempt = 0; attempt < 3; attempt++) {
    const points = foreign();
    if (points.length === 0) return;
    try {
      run('umount', ['--lazy', ...points]);
    } catch (error) {
      failure = error;
    }
  }
  if (foreign().length > 0) throw failure ?? new Error('copies of other image mounts remain');
}

// Unmounts `point`, waiting out a moment's EBUSY: any process that looks
// volumes up (other test files run beside this one) holds each volume's top
// folder open for as long as it reads the UUID.
function unmountBusy(point) {
  for (let attempt = 0; ; attempt++) {
    try {
      run('umount', [point]);
      return;
    } catch (error) {
      if (attempt >= 40 || !/busy/i.test(`${error.message} ${error.stderr ?? ''}`)) throw error;
      pause(25);
    }
  }
}

// The identity the lookups take for the folder at `folder`.
function identityOf(folder, volume) {
  const stat = fs.statSync(folder, { bigint: true });
  return { volume, ino: String(stat.ino), born: String(stat.birthtimeNs / 1_000_000_000n) };
}

// The C library's text for an error number, as the addon writes it.
function systemText(errno) {
  return run('perl', ['-e', `$! = ${errno}; print "$!"`]);
}

module.exports = { Images, whyNoImages, randomUuid, identityOf, systemText, ownFolders, releaseForeignImages, unescapeMountPoint };
