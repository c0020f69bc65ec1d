// Joins the page's modules into the one script the page carries, and drops
// their comments and indentation, a third of them, so that the page keeps
// within its size.
//
// Each module names what it takes (`import { a, b as c } from './x.js'`)
// and what it gives (`export function`, `export const`, `export { a }`).
// Starting from the entry, every module comes once, after the modules it
// imports, each inside a function of its own that returns what it
// exports; an import becomes a `const` of those. A cycle, a name imported
// that its module does not export, or a form of import or export beyond
// these is an error: the page then is not built. What a module exports is
// taken once it has run, which `const` and function declarations make the
// same as a live binding.
//
// Compacting keeps every token as it is, a ";" where a line end ended a
// statement, and a space between two tokens only where they would run into
// one another without it. The tokens come from acorn, the JavaScript parser
// that Debian's emscripten itself depends on.
//
//   node bundle.cjs OUTPUT ENTRY MODULE...
//
// The modules listed (the build's dependencies) must be exactly those the
// entry reaches, so that the build cannot miss a change to one.
'use strict';

const fs = require('fs');
const path = require('path');
const acorn = require('acorn');

function fail(message) {
  console.error(`bundle.cjs: ${message}`);
  process.exit(1);
}

// Two tokens that would run into one another, or into a comment, if
// nothing stood between them.
const word = /[\w$\\\u0080-\uffff]/;
function apart(before, after) {
  const [a, b] = [before.slice(-1), after[0]];
  return (word.test(a) && word.test(b)) || ('+-'.includes(a) && a === b) || (a === '/' && '/*'.includes(b))
    || (/\d/.test(a) && b === '.') || (a === '<' && b === '!') || (a === '-' && b === '>');
}

function compact(source) {
  const tokens = [];
  // Where a line end alone ended a statement, a ";" ends it instead, so
  // that no line end is needed.
  const inserted = new Set();
  acorn.parse(source, {
    ecmaVersion: 'latest', sourceType: 'script', allowReturnOutsideFunction: true, onToken: tokens,
    onInsertedSemicolon: (at) => inserted.add(at),
  });
  let text = '';
  let last = null;
  for (const token of tokens) {
    if (token.type === acorn.tokTypes.eof) {
      break;
    }
    const own = source.slice(token.start, token.end);
    if (last !== null) {
      if (inserted.has(last.end)) {
        text += ';';
      } else if (source.slice(last.end, token.start) !== '' && apart(text, own)) {
        text += ' ';
      }
    }
    text += own;
    last = token;
  }
  return text + (last !== null && inserted.has(last.end) ? ';' : '');
}

const modules = new Map(); // file -> { variable, exports, text }, in the order they are done
const visiting = [];

// The names a declaration gives: a function's or class's, or a const's.
function declared(file, declaration) {
  if (declaration.type === 'FunctionDeclaration' || declaration.type === 'ClassDeclaration') {
    return [declaration.id.name];
  }
  if (declaration.type === 'VariableDeclaration' && declaration.kind === 'const') {
    return declaration.declarations.map((d) => {
      if (d.id.type !== 'Identifier') {
        fail(`${file}: export only plain names, not patterns`);
      }
      return d.id.name;
    });
  }
  return fail(`${file}: export functions, classes and consts only (a let would not stay live)`);
}

function load(file) {
  if (modules.has(file)) {
    return modules.get(file);
  }
  if (visiting.includes(file)) {
    fail(`a cycle of imports: ${[...visiting.slice(visiting.indexOf(file)), file].map((f) => path.basename(f)).join(' -> ')}`);
  }
  visiting.push(file);
  const source = fs.readFileSync(file, 'utf8');
  const tree = acorn.parse(source, { ecmaVersion: 'latest', sourceType: 'module' });
  const edits = []; // [start, end, text], in order
  const exports = new Map(); // exported name -> local name
  for (const node of tree.body) {
    if (node.type === 'ImportDeclaration') {
      const from = load(path.resolve(path.dirname(file), node.source.value));
      const names = node.specifiers.map((s) => {
        if (s.type !== 'ImportSpecifier') {
          fail(`${file}: import names only, as { a, b as c }`);
        }
        if (!from.exports.has(s.imported.name)) {
          fail(`${file}: ${path.basename(node.source.value)} exports no ${s.imported.name}`);
        }
        return s.imported.name === s.local.name ? s.local.name : `${s.imported.name}: ${s.local.name}`;
      });
      edits.push([node.start, node.end, `const { ${names.join(', ')} } = ${from.variable};`]);
    } else if (node.type === 'ExportNamedDeclaration' && node.source === null) {
      if (node.declaration !== null) {
        declared(file, node.declaration).forEach((name) => exports.set(name, name));
        edits.push([node.start, node.declaration.start, '']);
      } else {
        node.specifiers.forEach((s) => exports.set(s.exported.name, s.local.name));
        edits.push([node.start, node.end, '']);
      }
    } else if (/^Export|^Import/.test(node.type)) {
      fail(`${file}: only named imports and exports of this module's own names`);
    }
  }
  let body = '';
  let at = 0;
  for (const [start, end, text] of edits) {
    body += source.slice(at, start) + text;
    at = end;
  }
  body += source.slice(at);
  const given = [...exports].map(([name, local]) => (name === local ? name : `${name}: ${local}`));
  const variable = `module_${path.basename(file, '.js').replace(/\W/g, '_')}`;
  if ([...modules.values()].some((m) => m.variable === variable)) {
    fail(`two modules named ${path.basename(file)}`);
  }
  const module = {
    variable,
    exports,
    text: `const ${variable}=(()=>{${compact(body)}\nreturn{${given.join(',')}}})();`,
  };
  visiting.pop();
  modules.set(file, module);
  return module;
}

const [output, entry, ...listed] = process.argv.slice(2);
if (entry === undefined) {
  fail('usage: node bundle.cjs OUTPUT ENTRY MODULE...');
}
load(path.resolve(entry));
const reached = [...modules.keys()].sort();
const given = [entry, ...listed].map((file) => path.resolve(file)).sort();
if (reached.join('\n') !== [...new Set(given)].join('\n')) {
  fail(`the modules listed are not those ${path.basename(entry)} reaches: ${reached.map((f) => path.basename(f)).join(' ')}`);
}
fs.writeFileSync(output, [...modules.values()].map((m) => m.text).join('\n') + '\n');
