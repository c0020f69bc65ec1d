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
// Compacting keeps every token as it is, and between two tokens a line end
// where the source had one (so that no statement runs into the next), else
// one space where it had any. The tokens come from acorn, the JavaScript
// parser that Debian's emscripten itself depends on.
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

function compact(source) {
  const tokens = [];
  acorn.parse(source, { ecmaVersion: 'latest', sourceType: 'script', allowReturnOutsideFunction: true, onToken: tokens });
  let text = '';
  let last = 0;
  for (const token of tokens) {
    if (token.type === acorn.tokTypes.eof) {
      break;
    }
    const between = source.slice(last, token.start);
    if (text !== '' && /[\n\r\u2028\u2029]/.test(between)) {
      text += '\n';
    } else if (text !== '' && between !== '') {
      text += ' ';
    }
    text += source.slice(token.start, token.end);
    last = token.end;
  }
  return text;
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
    text: `const ${variable} = (() => {\n${compact(body)}\nreturn { ${given.join(', ')} };\n})();`,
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
