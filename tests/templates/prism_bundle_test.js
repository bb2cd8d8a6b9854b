// The code highlighter as the published-page assets ship it: one script, found through
// the assets manifest, that colours every language a book is expected to hold without
// fetching anything. A language loaded before one it extends breaks the whole script,
// so each is run here on a snippet of its own.
//
//   node prism_bundle_test.js <published-page asset folder>
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const dir = process.argv[2];
const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'assets-manifest.json'), 'utf8'));
const scripts = manifest.entrypoints.prism.assets.js;
let failed = 0;
let passed = 0;
function check(ok, what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    console.log('FAILED: ' + what);
  }
}

check(scripts.length === 1 && manifest['prism.js'] === scripts[0], 'one script, named twice');
const source = fs.readFileSync(path.join(dir, scripts[0]), 'utf8');
// A context with no window and no document: the highlighter only registers itself.
const sandbox = {};
vm.createContext(sandbox);
try {
  vm.runInContext(source, sandbox, {filename: scripts[0]});
} catch (e) {
  check(false, 'the script runs: ' + e.message);
}
const Prism = sandbox.Prism;
check(Prism && typeof Prism.highlight === 'function', 'the script defines Prism');
// Nothing is fetched at run time: no autoloader to ask another host for a language.
check(Prism && Prism.plugins.autoloader === undefined, 'no autoloader');

// [names a code block may carry, snippet, a token the language's own grammar yields]
const cases = [
  [['markup', 'html', 'xml', 'svg'], '<p class="a">x</p>', '<span class="token attr-name">class</span>'],
  [['css'], 'a { color: red; }', '<span class="token property">color</span>'],
  [['clike'], 'if (a) return 1;', '<span class="token keyword">return</span>'],
  [['javascript', 'js'], 'const x = () => 1;', '<span class="token function-variable function">x</span>'],
  [['typescript', 'ts'], 'let n: number = 1;', '<span class="token builtin">number</span>'],
  [['json'], '{"a": 1}', '<span class="token property">"a"</span>'],
  [['bash', 'shell', 'sh'], 'if [ -f x ]; then echo hi; fi', '<span class="token keyword">then</span>'],
  [['python', 'py'], 'def f(): pass', '<span class="token function">f</span>'],
  [['c'], '#include <stdio.h>', '<span class="token directive keyword">include</span>'],
  [['cpp'], 'constexpr int n = 1;', '<span class="token keyword">constexpr</span>'],
  [['java'], 'public class A {}', '<span class="token class-name">A</span>'],
  [['go'], 'func main() {}', '<span class="token keyword">func</span>'],
  [['rust'], 'fn main() {}', '<span class="token function-definition function">main</span>'],
  [['sql'], 'SELECT 1 FROM t', '<span class="token keyword">FROM</span>'],
  [['yaml', 'yml'], 'key: value', '<span class="token key atrule">key</span>'],
  [['toml'], '[table]\nk = 1', '<span class="token table class-name">table</span>'],
  [['markdown', 'md'], '# Title', '<span class="token title important">'],
  [['diff'], '+added', '<span class="token prefix inserted">+</span>'],
];
for (const [names, code, token] of cases) {
  for (const name of names) {
    const grammar = Prism && Prism.languages[name];
    check(grammar !== undefined, name + ' is defined');
    if (!grammar) continue;
    const html = Prism.highlight(code, grammar, name);
    check(html.includes(token), name + ': ' + JSON.stringify(code) + ' gives ' + html);
  }
}
// Style sheets and scripts inside a page are coloured with their own grammars.
if (Prism) {
  const page = Prism.highlight('<style>a { color: red; }</style><script>let x;</script>',
                               Prism.languages.html, 'html');
  check(page.includes('<span class="token property">color</span>'), 'css inside html');
  check(page.includes('<span class="token keyword">let</span>'), 'javascript inside html');
}

console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed === 0 ? 0 : 1);
