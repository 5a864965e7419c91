#!/usr/bin/env node
// Reports the gzip size of the JavaScript that the built entry page loads at
// once (its module script and every chunk it preloads) and fails when that is
// over the budget. Chunks loaded later (the group screen, learning material)
// are listed but not counted.
import { readFileSync, readdirSync, existsSync } from 'node:fs'
import { join, dirname, basename } from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'

const BUDGET_BYTES = 250 * 1024
const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'static')
const indexPath = join(root, 'index.html')
if (!existsSync(indexPath)) {
  console.error(`check-size: ${indexPath} is missing; run the build first`)
  process.exit(2)
}

const html = readFileSync(indexPath, 'utf8')
const initial = new Set()
for (const match of html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="([^"]+\.js)"[^>]*>/g)) {
  initial.add(match[1].replace(/^\.?\//, ''))
}
if (initial.size === 0) {
  console.error('check-size: no script found in index.html')
  process.exit(2)
}

const gz = (file) => gzipSync(readFileSync(join(root, file)), { level: 9 }).length
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`

let total = 0
console.log('First load (gzip):')
for (const file of initial) {
  const size = gz(file)
  total += size
  console.log(`  ${file.padEnd(48)} ${kb(size)}`)
}
const assets = existsSync(join(root, 'assets')) ? readdirSync(join(root, 'assets')) : []
const later = assets.filter((f) => f.endsWith('.js') && !initial.has(`assets/${f}`))
if (later.length) {
  console.log('Loaded on demand (gzip):')
  for (const f of later) console.log(`  ${('assets/' + f).padEnd(48)} ${kb(gz(`assets/${f}`))}`)
}
console.log(`First-load JavaScript: ${kb(total)} gzip of ${kb(BUDGET_BYTES)} allowed`)
if (total > BUDGET_BYTES) {
  console.error(`check-size: over budget by ${kb(total - BUDGET_BYTES)} (${basename(indexPath)})`)
  process.exit(1)
}
