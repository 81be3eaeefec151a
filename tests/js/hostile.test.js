'use strict';
// Every export against hostile arguments: values of every type in every
// position, getters and conversions that throw, proxies and revoked proxies,
// sparse and huge arrays, strings with NUL and lone surrogates, 1 MiB
// strings, Buffers of every length up to 16. Each call must give one of its
// specified outcomes (a result, its TypeError, its rejection); the process
// must survive; a refused call must change nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const fc = require('fast-check');

// Any call that reads the picture apps reads a desktop of the test's own.
require('../../fixtures/apps-fixture').usePictureDesktop();
const testkit = require('stageglass/testkit');
testkit.setBundleIdentifier('org.example.hostile');
const sg = require('stageglass');

// Paths stay inside this folder: the file calls get names without a slash,
// so whatever the generator makes cannot reach a real file elsewhere.
const sandbox = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-hostile-'));
process.chdir(sandbox);
fs.writeFileSync('present', 'bytes');
test.after(() => {
  process.chdir(os.tmpdir());
  fs.rmSync(sandbox, { recursive: true, force: true });
});

function thrower() {
  throw new Error('hostile getter');
}

const revoked = Proxy.revocable({}, {});
revoked.revoke();

const specials = {
  'getter that throws': Object.defineProperty({}, 'length', { get: thrower, enumerable: true }),
  'toString that throws': { toString: thrower, valueOf: thrower },
  'Symbol.toPrimitive that throws': { [Symbol.toPrimitive]: thrower },
  'proxy whose traps throw': new Proxy({}, { get: thrower, has: thrower, ownKeys: thrower, getOwnPropertyDescriptor: thrower }),
  'array proxy whose traps throw': new Proxy([1, 2, 3], { get: thrower }),
  'revoked proxy': revoked.proxy,
  'sparse array': (() => { const a = []; a[5] = 'x'; a[100000] = 'y'; return a; })(),
  'array of 1,000,000 elements': new Array(1_000_000).fill('k'),
  'string with NUL': 'a\0b',
  'lone high surrogate': '\uD800',
  'lone low surrogate': 'x\uDC00y',
  '1 MiB string': 'm'.repeat(1 << 20),
  symbol: Symbol('s'),
  bigint: 2n ** 70n,
  function: () => 1,
  'negative zero': -0,
  NaN: NaN,
  infinity: -Infinity,
  'plain Uint8Array': new Uint8Array(8),
  ArrayBuffer: new ArrayBuffer(8),
};

const buffers = fc.integer({ min: 0, max: 16 }).chain((length) =>
  fc.uint8Array({ minLength: length, maxLength: length }).map((bytes) => Buffer.from(bytes)));
const utf16Strings = fc.string({ unit: fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c)), maxLength: 8 });

// The generator makes recipes, turned into values only inside the property:
// fast-check inspects what it generates, and a revoked proxy or a throwing
// trap would trip it before the export ever saw it.
const specialValues = Object.values(specials);
const recipes = fc.oneof(
  fc.record({ plain: fc.anything({ maxDepth: 2 }) }),
  fc.record({ special: fc.nat(specialValues.length - 1) }),
  fc.record({ plain: buffers }),
  fc.record({ plain: utf16Strings }),
  fc.record({ plain: fc.double() }),
  fc.record({ plain: fc.integer() }),
);
const valueOf = (recipe) => ('special' in recipe ? specialValues[recipe.special] : recipe.plain);

// Paths for the file calls: hostile, but never naming anything outside the sandbox.
const confine = (value) => (typeof value === 'string' ? value.replaceAll('/', '_') : value);

async function outcomeOf(fn, args) {
  let returned;
  try {
    returned = fn(...args);
  } catch (error) {
    return { threw: error };
  }
  if (returned instanceof Promise) {
    try {
      return { resolved: await returned };
    } catch (error) {
      return { rejected: error };
    }
  }
  return { returned };
}

function isTypeErrorWith(error, message) {
  return error instanceof TypeError && error.message === message && !('code' in error);
}

function isFileError(error, syscall) {
  return error instanceof Error && typeof error.code === 'string' && /^E[A-Z]+$/.test(error.code) &&
    Number.isInteger(error.errno) && error.errno > 0 && error.syscall === syscall && typeof error.path === 'string';
}

function sandboxListing() {
  return fs.readdirSync('.').sort().join('\n');
}

// Both folder lookups answer one standing per element, in order.
function folderLookup(name, standingOf) {
  return {
    arity: 1,
    accepts(o, _before, args) {
      if (o.threw) return isTypeErrorWith(o.threw, `${name} takes a list of folders`);
      return Array.isArray(o.resolved) && o.resolved.length === args[0].length &&
        o.resolved.every((answer) => ['present', 'gone', 'unknown'].includes(standingOf(answer)));
    },
  };
}

// Each export: the positions it reads, and what counts as a specified outcome.
const exportsUnderTest = {
  renameNoReplace: {
    arity: 2,
    confine,
    accepts(o) {
      if (o.threw) return isTypeErrorWith(o.threw, 'renameNoReplace takes two paths');
      if (o.rejected) return isFileError(o.rejected, 'renamex_np');
      return 'resolved' in o && o.resolved === undefined;
    },
    refusedChangesNothing: true,
  },
  dataless: {
    arity: 1,
    confine,
    accepts(o) {
      if (o.threw) return isTypeErrorWith(o.threw, 'dataless takes a path');
      if (o.rejected) return isFileError(o.rejected, 'stat');
      return typeof o.resolved === 'boolean';
    },
  },
  requestDownload: {
    arity: 1,
    confine,
    accepts(o) {
      if (o.threw) return isTypeErrorWith(o.threw, 'requestDownload takes a path');
      return typeof o.resolved === 'boolean';
    },
  },
  hideFromAssistiveTechnology: {
    arity: 1,
    accepts(o) {
      if (o.threw) return isTypeErrorWith(o.threw, 'hideFromAssistiveTechnology takes a window handle');
      return typeof o.returned === 'boolean';
    },
  },
  volumeUuidOf: {
    arity: 1,
    confine,
    accepts(o) {
      if (o.threw instanceof TypeError) return isTypeErrorWith(o.threw, "volumeUuidOf takes a folder's path");
      if (o.threw) return typeof o.threw.code === 'string' && /^E[A-Z]+$/.test(o.threw.code);
      return o.returned === null || /^[0-9a-f]{32}$/.test(o.returned);
    },
  },
  folderStandingsBySecond: folderLookup('folderStandingsBySecond', (answer) => answer),
  folderLocationsBySecond: folderLookup('folderLocationsBySecond', (answer) => answer.standing),
  keysTyping: {
    arity: 2,
    accepts(o) {
      if (o.threw) return isTypeErrorWith(o.threw, 'keysTyping takes one character');
      const r = o.returned;
      if (r === null) return true;
      return typeof r === 'object' && typeof r.key === 'string' && typeof r.shift === 'boolean' &&
        (!('typed' in r) || r.typed === true);
    },
  },
  menuKeys: {
    arity: 1,
    accepts(o) {
      return !o.threw && Array.isArray(o.returned);
    },
  },
  followMenus: {
    arity: 1,
    accepts(o) {
      if (o.threw) return isTypeErrorWith(o.threw, 'followMenus takes a function, on the main thread');
      return o.returned === undefined;
    },
  },
  presentationOptions: {
    arity: 1,
    accepts(o, before) {
      if (o.threw instanceof TypeError) {
        return isTypeErrorWith(o.threw, 'presentationOptions takes a number') && sg.presentationOptions() === before;
      }
      if (o.threw) {
        return o.threw.constructor === Error && !('code' in o.threw) && o.threw.message.length > 0 &&
          sg.presentationOptions() === before;
      }
      return Number.isInteger(o.returned) && o.returned >= 0 && o.returned <= 0xffffffff;
    },
    state: () => sg.presentationOptions(),
    reset: () => sg.presentationOptions(0),
  },
  forcedPreferences: {
    arity: 2,
    accepts(o) {
      if (o.threw) return false;
      return o.returned === null || (typeof o.returned === 'object' && Object.getPrototypeOf(o.returned) === Object.prototype);
    },
  },
};

function describe(args) {
  return args.map((a) => {
    for (const [name, value] of Object.entries(specials)) if (Object.is(a, value)) return `<${name}>`;
    if (typeof a === 'string' && a.length > 64) return `<string of ${a.length}>`;
    try {
      return typeof a === 'bigint' || typeof a === 'symbol' ? String(a) : JSON.stringify(a) ?? String(a);
    } catch {
      return `<${typeof a}>`;
    }
  }).join(', ');
}

for (const [name, spec] of Object.entries(exportsUnderTest)) {
  test(`${name} answers every hostile argument list with a specified outcome`, { skip: typeof sg[name] !== 'function' && `${name} is not exported` }, async () => {
    // One argument more than the function reads, so extra arguments are exercised too.
    const argLists = fc.array(recipes, { minLength: 0, maxLength: spec.arity + 1 });
    await fc.assert(
      fc.asyncProperty(argLists, async (recipeList) => {
        const args = recipeList.map(valueOf).map(spec.confine ?? ((v) => v));
        const before = spec.state?.();
        const listing = spec.refusedChangesNothing ? sandboxListing() : null;
        const outcome = await outcomeOf(sg[name], args);
        const accepted = spec.accepts(outcome, before, args);
        if (accepted && outcome.threw && listing !== null) assert.equal(sandboxListing(), listing, 'a refused call changed the folder');
        spec.reset?.();
        if (!accepted) {
          const seen = outcome.threw ?? outcome.rejected ?? outcome.returned ?? outcome.resolved;
          assert.fail(`${name}(${describe(args)}) gave ${Object.keys(outcome)[0]} ${seen instanceof Error ? `${seen.name}: ${seen.message}` : String(seen)}`);
        }
      }),
      { numRuns: 300 },
    );
  });
}

test('every special value reaches every position of every export', async () => {
  for (const [name, spec] of Object.entries(exportsUnderTest)) {
    if (typeof sg[name] !== 'function') continue;
    for (const [label, value] of Object.entries(specials)) {
      for (let position = 0; position < spec.arity; position++) {
        const args = Array.from({ length: spec.arity }, () => 'present');
        args[position] = value;
        const before = spec.state?.();
        const outcome = await outcomeOf(sg[name], args);
        spec.reset?.();
        assert.ok(spec.accepts(outcome, before, args), `${name} with ${label} at ${position}: ${JSON.stringify(Object.keys(outcome))} ${outcome.threw?.message ?? ''}`);
      }
    }
  }
});

test('a forged handle of every length is answered without touching memory', () => {
  const window = testkit.openWindow({ width: 10, height: 10 });
  for (let length = 0; length <= 16; length++) {
    const forged = Buffer.alloc(length, 0x41);
    const outcome = (() => { try { return { returned: sg.hideFromAssistiveTechnology(forged) }; } catch (e) { return { threw: e }; } })();
    // On Linux 4 bytes are an X11 window id, which is out of the call's reach.
    if (length === 4 && process.platform === 'linux') assert.equal(outcome.returned, false, 'a 4-byte X11 id');
    else if (length < 8) assert.ok(isTypeErrorWith(outcome.threw, 'hideFromAssistiveTechnology takes a window handle'), `${length} bytes`);
    else assert.equal(outcome.returned, false, `${length} bytes`);
  }
  testkit.closeWindow(window.window);
});

// The player: `create` with each argument in turn replaced by a hostile
// value, the rest valid, and its methods with hostile arguments and
// receivers. A refused create makes no web view.
const createUsage = "Expected native window handle, HTML, frame, callback, whether it is veiled, the show's keys and the browsers' folder on the main thread";
const createRefusals = [createUsage, 'Invalid native player arguments', 'The native window must be open'];

test('create answers hostile arguments in any position with its TypeErrors, and a refused create makes nothing', async () => {
  const window = testkit.openWindow({ width: 400, height: 300 });
  const valid = () => [window.handle, '<p>page</p>', [0, 0, 10, 10], () => {}, true, '{"plain":{},"primary":{}}', ''];
  await fc.assert(
    fc.property(fc.nat(7), recipes, fc.boolean(), (position, recipe, drop) => {
      const args = valid();
      if (position === 7) args.push(valueOf(recipe));
      else if (drop) args.splice(position, 1);
      else args[position] = valueOf(recipe);
      const before = testkit.webViews().length;
      let player;
      try {
        player = sg.create(...args);
      } catch (error) {
        assert.ok(error instanceof TypeError && createRefusals.includes(error.message) && !('code' in error),
          `create refused with ${error.name}: ${error.message}`);
        assert.equal(testkit.webViews().length, before, 'a refused create made a web view');
        return;
      }
      assert.equal(typeof player, 'object');
      player.close();
    }),
    { numRuns: 400 },
  );
  testkit.closeWindow(window.window);
});

const methodRefusals = {
  close: null,
  reveal: null,
  layout: 'Expected [x,y,width,height]',
  suspend: 'Expected a suspension boolean',
  hide: 'Expected a hidden boolean',
  cover: "Expected the cover's script",
};

test("a player's methods answer hostile arguments and receivers with their TypeErrors, open or closed", async () => {
  const window = testkit.openWindow({ width: 400, height: 300 });
  const open = sg.create(window.handle, '<p>page</p>', [0, 0, 10, 10], () => {}, false, '{}', '');
  const closed = sg.create(window.handle, '<p>page</p>', [0, 0, 10, 10], () => {}, false, '{}', '');
  closed.close();
  await fc.assert(
    fc.property(fc.constantFrom(...Object.keys(methodRefusals)), fc.array(recipes, { maxLength: 2 }),
      fc.constantFrom('open', 'closed', 'foreign'), fc.nat(specialValues.length - 1),
      (method, recipeList, receiverKind, foreign) => {
        const args = recipeList.map(valueOf);
        const self = receiverKind === 'open' ? open : receiverKind === 'closed' ? closed : specialValues[foreign];
        let outcome;
        try {
          outcome = { returned: open[method].apply(self, args) };
        } catch (error) {
          outcome = { threw: error };
        }
        if (receiverKind === 'foreign') {
          assert.ok(isTypeErrorWith(outcome.threw, 'Expected a native player on the main thread'),
            `${method} on a foreign receiver gave ${outcome.threw?.message ?? 'no error'}`);
          return;
        }
        if (outcome.threw) {
          assert.ok(methodRefusals[method] && isTypeErrorWith(outcome.threw, methodRefusals[method]),
            `${method}(${describe(args)}) threw ${outcome.threw.message}`);
        } else {
          assert.equal(outcome.returned, undefined);
        }
      }),
    { numRuns: 600 },
  );
  // The open player survived all of it and is still a player.
  open.reveal();
  open.close();
  testkit.closeWindow(window.window);
});
