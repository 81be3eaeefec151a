'use strict';
// The application's command-line mode. lctn hands it
// [lctn, "--lctn-command", "--", ...what the user typed]; it answers one
// command through stageglass and exits with 0, 1 on a failure, 64 on a
// command line it does not understand, and 141 when the reader of its output
// went away (as a program killed by SIGPIPE reports itself to the shell).
//
//   lctn keys <character> [--layout <source>] [--json]
//   lctn volume <path> [--json]
//   lctn apps [--json]
//   lctn version [--json]
//   lctn help | --help | -h
//   lctn --version
//
// lctn.1 (the manual page) and lctn.bash (the completion) beside this folder
// describe the same command line: a change here is a change there.
const path = require('node:path');

const usage = `usage: lctn keys <character> [--layout <source>] [--json]
       lctn volume <path> [--json]
       lctn apps [--json]
       lctn version [--json]
       lctn help | --help | -h
       lctn --version
`;
const usageStatus = 64;
const closedPipeStatus = 141;

// The reader of standard output (or error) is gone: nobody is left to tell,
// so end at once and quietly, with the status a shell shows for SIGPIPE.
for (const stream of [process.stdout, process.stderr]) {
  stream.on('error', (error) => {
    if (error.code === 'EPIPE') process.exit(closedPipeStatus);
    throw error;
  });
}

class UsageError extends Error {}

class Failure extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

// The options each command takes; --json goes with every one.
const commandOptions = {
  keys: ['json', 'layout'],
  volume: ['json'],
  apps: ['json'],
  version: ['json'],
  help: [],
};

// The command, its words and its options, from what the user typed. Options
// may come anywhere before "--"; after it every word is a word. A lone "-"
// is a word too (keys - asks for the minus key).
function parse(typed) {
  const words = [];
  const options = { json: false, layout: null, help: false, version: false };
  const given = [];
  for (let i = 0; i < typed.length; i++) {
    const word = typed[i];
    if (word === '--') {
      words.push(...typed.slice(i + 1));
      break;
    }
    if (word === '-h') {
      options.help = true;
    } else if (word.startsWith('--')) {
      const equals = word.indexOf('=');
      const name = equals === -1 ? word.slice(2) : word.slice(2, equals);
      const inline = equals === -1 ? null : word.slice(equals + 1);
      if (name === 'layout') {
        const value = inline ?? typed[++i];
        if (value === undefined || value === '') throw new UsageError('--layout needs an input source, such as us or de or us+dvorak');
        options.layout = value;
      } else if (name === 'json' || name === 'help' || name === 'version') {
        if (inline !== null) throw new UsageError(`--${name} takes no value (${JSON.stringify(word)})`);
        options[name] = true;
      } else {
        throw new UsageError(`unknown option ${JSON.stringify(word)}`);
      }
      given.push(name);
    } else if (word.startsWith('-') && word.length > 1) {
      throw new UsageError(`unknown option ${JSON.stringify(word)}`);
    } else {
      words.push(word);
    }
  }
  return { command: words[0], words: words.slice(1), options, given };
}

function exactly(words, count, message) {
  if (words.length !== count) throw new UsageError(message);
  return words;
}

// A Command-key combination as a menu shows it.
const combination = ({ key, shift }) => `${shift ? 'Shift-' : ''}Command-${key.toUpperCase()}`;

// Whether an input source is installed. keysTyping answers null both for a
// source that does not exist and for a character no key of it types; every
// installed layout's space bar types a space, so a source for which not even
// that is found does not exist.
function installed(keysTyping, layout) {
  return keysTyping(' ', layout) !== null;
}

const commands = {
  keys(words, { json, layout }) {
    const [character] = exactly(words, 1, 'keys takes one character');
    if ([...character].length !== 1 || character.length !== 1) {
      throw new UsageError(`keys takes one character, not ${JSON.stringify(character)}`);
    }
    const { keysTyping } = require('stageglass');
    const typing = keysTyping(character, layout);
    if (!typing && layout !== null && !installed(keysTyping, layout)) {
      throw new Failure(`no input source ${JSON.stringify(layout)} is installed (a layout, or layout+variant, such as us or us+dvorak)`, 'unknown-layout');
    }
    if (json) return { character, layout, typing };
    if (!typing) return `no key types ${character}${layout ? ` on ${layout}` : ''}`;
    return `${character}: ${combination(typing)}`;
  },

  volume(words, { json }) {
    const [folder] = exactly(words, 1, 'volume takes the path of a folder');
    const { volumeUuidOf } = require('stageglass');
    const full = path.resolve(folder);
    let uuid;
    try {
      uuid = volumeUuidOf(full);
    } catch (error) {
      throw new Failure(`${folder}: ${error.message}`, error.code);
    }
    if (json) return { path: full, uuid };
    return uuid ?? `the volume of ${full} has no UUID`;
  },

  async apps(words, { json }) {
    exactly(words, 0, 'apps takes no arguments');
    const { imageApps } = require('stageglass');
    const apps = await imageApps();
    if (json) return apps.map(({ name, path: file, icon }) => ({ name, path: file, icon: icon ? icon.toString('base64') : null }));
    if (apps.length === 0) return 'no application edits PNG pictures';
    return apps.map(({ name, path: file }) => `${name}\t${file}`).join('\n');
  },

  version(words, { json }) {
    exactly(words, 0, 'version takes no arguments');
    const { version } = require('./package.json');
    if (json) return { version, node: process.versions.node, agent: process.mainBundle?.info.LSUIElement ?? null };
    return `Lectern command line ${version} (Node ${process.versions.node})`;
  },
};

async function main(typed) {
  let json = typed.includes('--json');
  try {
    const parsed = parse(typed);
    const { words, options, given } = parsed;
    let { command } = parsed;
    json = options.json;
    if (options.help || command === 'help') {
      // lctn help keys, lctn keys --help: the one usage, for a command there is.
      const topics = command === 'help' ? words : [command];
      if (command === 'help' && words.length > 1) throw new UsageError('help takes at most one command');
      const unknown = topics.find((topic) => topic !== undefined && !Object.hasOwn(commands, topic));
      if (unknown !== undefined) throw new UsageError(`unknown command ${JSON.stringify(unknown)}`);
      process.stdout.write(usage);
      return;
    }
    if (options.version) {
      if (command !== undefined) throw new UsageError(`--version takes no command (${JSON.stringify(command)} was given)`);
      command = 'version';
    }
    if (!command) throw new UsageError('a command is needed');
    if (!Object.hasOwn(commands, command)) throw new UsageError(`unknown command ${JSON.stringify(command)}`);
    const refused = given.find((name) => !['help', 'version'].includes(name) && !commandOptions[command].includes(name));
    if (refused) throw new UsageError(`${command} takes no --${refused}`);
    const answer = await commands[command](words, options);
    process.stdout.write(json ? `${JSON.stringify(answer)}\n` : `${answer}\n`);
  } catch (error) {
    const status = error instanceof UsageError ? usageStatus : 1;
    const code = error instanceof UsageError ? 'usage' : error.code ?? 'failed';
    if (json) process.stdout.write(`${JSON.stringify({ error: { code, message: error.message } })}\n`);
    else process.stderr.write(`lctn: ${error.message}\n${error instanceof UsageError ? usage : ''}`);
    process.exitCode = status;
  }
}

// lctn's arguments follow "--lctn-command" and "--"; run as a plain script
// (node main.js ...), they follow the script's name.
const marked = process.argv[1] === '--lctn-command' && process.argv[2] === '--';
main(process.argv.slice(marked ? 3 : 2));
