import { describe, expect, test } from 'vitest';
import type { BookDetails, Json, TocNode } from '../../src/api/types';
import { fontFaces, cssUrls, withFaces, baseName } from '../../src/export/formula-png';
import { changedMembers, draftOf, readSettings, subDirValid, viewPath, writeSettings } from '../../src/model/book';
import * as toc from '../../src/model/toc';

// A tree written compactly: "A(B,C),D" is A with children B and C, then D.
function tree(s: string): TocNode[] {
  let i = 0;
  const list = (): TocNode[] => {
    const out: TocNode[] = [];
    while (i < s.length && s[i] !== ')') {
      const id = s[i++]!;
      const node: TocNode = { id, title: id };
      if (s[i] === '(') {
        i++;
        node.children = list();
        i++;
      }
      out.push(node);
      if (s[i] === ',') i++;
    }
    return out;
  };
  return list();
}
function show(t: TocNode[]): string {
  return t.map((n) => n.id + (n.children ? `(${show(n.children)})` : '')).join(',');
}

describe('navigation tree edits', () => {
  test.each([
    // edit, tree, path, result, path after
    ['up', 'A,B,C', [1], 'B,A,C', [0]],
    ['up', 'A,B', [0], 'A,B', [0]],
    ['down', 'A,B,C', [1], 'A,C,B', [2]],
    ['down', 'A,B', [1], 'A,B', [1]],
    ['down', 'A(B,C)', [0, 0], 'A(C,B)', [0, 1]],
    ['indent', 'A,B,C', [1], 'A(B),C', [0, 0]],
    ['indent', 'A(X),B', [1], 'A(X,B)', [0, 1]],
    ['indent', 'A,B', [0], 'A,B', [0]],
    ['indent', 'A(B,C)', [0, 1], 'A(B(C))', [0, 0, 0]],
    ['outdent', 'A(B),C', [0, 0], 'A,B,C', [1]],
    // The siblings after it stay under the old parent.
    ['outdent', 'A(B,C,D)', [0, 1], 'A(B,D),C', [1]],
    ['outdent', 'A(B(C))', [0, 0, 0], 'A(B,C)', [0, 1]],
    ['outdent', 'A,B', [1], 'A,B', [1]],
    ['remove', 'A(B,C),D', [0], 'D', []],
    ['remove', 'A(B,C),D', [0, 1], 'A(B),D', [0]],
    ['remove', 'A', [3], 'A', [3]],
  ] as const)('%s %s at %j → %s', (edit, before, path, after, at) => {
    const t0 = tree(before);
    const copy = JSON.stringify(t0);
    const fn = { up: (t: TocNode[], p: toc.TocPath) => toc.move(t, p, -1), down: (t: TocNode[], p: toc.TocPath) => toc.move(t, p, 1), indent: toc.indent, outdent: toc.outdent, remove: toc.remove }[edit];
    const r = fn(t0, path);
    expect(show(r.tree)).toBe(after);
    expect(r.path).toEqual(at);
    expect(JSON.stringify(t0)).toBe(copy); // the tree it was given is left alone
  });

  test('append, contains and the reading order', () => {
    const t1 = toc.append(tree('A(B)'), { id: 'C', title: 'C' }).tree;
    expect(show(t1)).toBe('A(B),C');
    expect(toc.contains(t1, 'B')).toBe(true);
    expect(toc.contains(t1, 'Z')).toBe(false);
    expect(toc.flatten(t1).map((r) => `${r.depth}${r.node.id}${r.siblings}`)).toEqual(['0A2', '1B1', '0C2']);
  });

  test('a stored tree keeps only string ids and titles; hostile values are bounded', () => {
    const stored = [
      { id: 'A', title: 'Trip', url: 'index.html', children: [{ id: 'B', title: 'Budget', children: null }, { id: 5, title: 'x' }] },
      { id: 'C' },
      'junk',
      null,
      { id: 'D', title: 'D', children: [] },
    ] as unknown as Json;
    expect(toc.readToc(stored)).toEqual([
      { id: 'A', title: 'Trip', children: [{ id: 'B', title: 'Budget' }] },
      { id: 'D', title: 'D', children: [] },
    ]);
    expect(toc.writeToc(toc.readToc(stored))).toEqual([
      { id: 'A', title: 'Trip', children: [{ id: 'B', title: 'Budget' }] },
      { id: 'D', title: 'D' },
    ]);
    for (const v of [null, {}, 'x', 3] as Json[]) expect(toc.readToc(v)).toEqual([]);
    let deep: Json = [];
    for (let i = 0; i < 1000; i++) deep = [{ id: `n${i}`, title: 't', children: deep }];
    expect(toc.flatten(toc.readToc(deep)).length).toBe(toc.MAX_DEPTH + 1);
    const wide = Array.from({ length: 5000 }, (_, i) => ({ id: `n${i}`, title: 't' }));
    expect(toc.readToc(wide).length).toBe(toc.MAX_ENTRIES);
  });
});

const details = (over: Partial<BookDetails>): BookDetails => ({
  config_html: {}, config_markdown: {}, config_pdf: {}, fork_note: '', id: 'B0000000000000001', logo: {}, navs: [],
  state: 'private', summary: 'S', title: 'T', toc: [], update_at: '', zone_id: 'Z', ...over,
});

describe('book updates', () => {
  test('only the members that changed are sent', () => {
    const { draft } = draftOf(details({ toc: [{ id: 'A', title: 'A', children: [] }] }));
    const same = { ...draft, toc: [{ id: 'A', title: 'A' }] };
    expect(changedMembers(draft, same)).toEqual({});
    expect(changedMembers(draft, { ...draft, title: 'T2' })).toEqual({ title: 'T2' });
    expect(changedMembers(draft, { ...draft, summary: '' })).toEqual({ summary: '' });
    // An emptied tree is sent as [] (null would be ignored by the server).
    expect(changedMembers(draft, { ...draft, toc: [] })).toEqual({ toc: [] });
    const moved = toc.indent(tree('A,B'), [1]).tree;
    expect(changedMembers({ ...draft, toc: tree('A,B') }, { ...draft, toc: moved })).toEqual({
      toc: [{ id: 'A', title: 'A', children: [{ id: 'B', title: 'B' }] }],
    });
  });

  test('an unchanged book with stored settings in any form sends nothing', () => {
    for (const config_html of [
      {},
      { htmlTpl: [{ text: 'Kivora默认', value: 'kivora_default' }], pushGit: [], gitRepos: '', reposSubDir: '', gitKey: '' },
      [[['x', 'mine']], ['git'], 'git@h:me/s.git', 'docs', '[stored key]'],
    ] as Json[]) {
      const { draft, loaded } = draftOf(details({ config_html }));
      const again = { ...draft, config_html: writeSettings(loaded.settings, loaded.loadedKey, '') };
      expect(changedMembers(draft, again)).toEqual({});
    }
  });

  test('settings are written whole; the loaded key goes back unless a new one is pasted', () => {
    const { settings, loadedKey } = readSettings({
      htmlTpl: [{ text: 'mine', value: 'mine' }], pushGit: ['git'], gitRepos: 'git@h:me/s.git', reposSubDir: 'docs', gitKey: '[stored key]', extra: 1,
    });
    expect(settings).toEqual({ template: { text: 'mine', value: 'mine' }, git: true, repos: 'git@h:me/s.git', subDir: 'docs', keySet: true });
    const all = ['htmlTpl', 'pushGit', 'gitRepos', 'reposSubDir', 'gitKey'];
    const kept = writeSettings({ ...settings, git: false }, loadedKey);
    expect(Object.keys(kept)).toEqual(all);
    expect(kept).toMatchObject({ pushGit: [], gitKey: '[stored key]' });
    expect(writeSettings(settings, loadedKey, '   \n').gitKey).toBe('[stored key]');
    expect(writeSettings(settings, loadedKey, 'KEY').gitKey).toBe('KEY\n');
    expect(writeSettings({ ...settings, subDir: ' /site/docs/ ', repos: ' r ' }, '')).toMatchObject({ reposSubDir: 'site/docs', gitRepos: 'r', gitKey: '' });
    // Nothing stored: defaults, no key.
    expect(readSettings(null)).toEqual({
      settings: { template: { text: 'Kivora默认', value: 'kivora_default' }, git: false, repos: '', subDir: '', keySet: false },
      loadedKey: '',
    });
    // "git" must be exact.
    expect(readSettings({ pushGit: ['Git', 'svn'] }).settings.git).toBe(false);
  });

  test.each([
    ['', true], ['docs', true], ['site/docs/', true], ['/docs', false], ['../up', false], ['a/./b', false], ['a//b', false], ['a\\b', false],
  ])('sub-folder %j valid: %s', (v, ok) => expect(subDirValid(v)).toBe(ok));

  test('the view link is the path of view_url, whatever host the server names', () => {
    expect(viewPath('http://0.0.0.0:9080/view/Abc/', 'Abc')).toBe('/view/Abc/');
    expect(viewPath('https://notes.example/base/view/Abc/', 'Abc')).toBe('/base/view/Abc/');
    expect(viewPath('not a url', 'Abc')).toBe('/view/Abc/');
  });
});

describe('formula pictures', () => {
  const css =
    '.katex{font:normal 1.21em KaTeX_Main}@font-face{font-family:KaTeX_Main;src:url(/static/assets/Main.woff2) format("woff2")}' +
    "@font-face{font-family:'KaTeX_Math';font-style:italic;src:url('/static/assets/Math.woff2') format(\"woff2\")}.x{background:url(data:image/png;base64,AA)}";
  test('font rules are found by family, their files listed, and replaced by the chosen ones', () => {
    const faces = fontFaces(css);
    expect(faces.map((f) => f.family)).toEqual(['KaTeX_Main', 'KaTeX_Math']);
    expect(cssUrls(css)).toEqual(['/static/assets/Main.woff2', '/static/assets/Math.woff2']);
    const out = withFaces(css, ['@font-face{font-family:KaTeX_Math;src:url(data:font/woff2;base64,AA)}']);
    expect(cssUrls(out)).toEqual([]);
    expect(out).toContain('.katex{');
    expect(fontFaces(out).map((f) => f.family)).toEqual(['KaTeX_Math']);
  });
  test('the uploaded file is named after the last part of its path', () => {
    expect(baseName('assets/formula/0A1B.png')).toBe('0A1B.png');
    expect(baseName('x.png')).toBe('x.png');
  });
});
