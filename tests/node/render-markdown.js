// Renders Markdown from standard input to HTML on standard output the way a
// code host's comment renderer does before its sanitizer: raw HTML passes
// through, so any markup that survives from a note shows up as elements.
'use strict';
const MarkdownIt = require('markdown-it');

const md = new MarkdownIt({ html: true, linkify: true });
let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => { process.stdout.write(md.render(input)); });
