// Runs axe-core over pages in Debian's chromium (puppeteer-core drives it; no
// browser is downloaded) and prints each violation as one line:
//   node axe_check.js PAGE...
// Exit status: 0 none of serious or critical impact, 1 some, 2 it could not run.
'use strict';
const path = require('path');
const fs = require('fs');

async function main() {
  const pages = process.argv.slice(2);
  if (pages.length === 0) {
    console.error('usage: node axe_check.js PAGE...');
    return 2;
  }
  const puppeteer = require('puppeteer-core');
  const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  const browser = await puppeteer.launch({
    executablePath: process.env.QUENTA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  let serious = 0;
  try {
    for (const page of pages) {
      const tab = await browser.newPage();
      await tab.goto('file://' + path.resolve(page), { waitUntil: 'load' });
      await tab.addScriptTag({ content: axeSource });
      const result = await tab.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return { version: window.axe.version, violations: r.violations.map((v) => ({
          id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.length,
          first: v.nodes.length ? v.nodes[0].target.join(' ') : '' })) };
      });
      console.log(`page ${page} axe ${result.version} violations ${result.violations.length}`);
      for (const v of result.violations) {
        console.log(`violation ${v.impact} ${v.id} (${v.nodes} nodes, first ${v.first}): ${v.help}`);
        if (v.impact === 'serious' || v.impact === 'critical') ++serious;
      }
      await tab.close();
    }
  } finally {
    await browser.close();
  }
  return serious ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error(`axe_check: ${e && e.stack ? e.stack : e}`);
  process.exit(2);
});
