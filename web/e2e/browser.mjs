// Shared pieces of the browser tests: the service under test, one headless
// Chromium per test file, accessibility checks and screenshots.
//
//   QUARN_E2E_BASE               address of the service, e.g. https://127.0.0.1:8443 (required)
//   QUARN_E2E_LEADER_SESSION     session of a student who leads a group
//   QUARN_E2E_GROUP_ID           the group that student leads (optional: found by looking)
//   QUARN_E2E_MEMBER_SESSION     session of another member of that group (not its leader)
//   QUARN_E2E_INSTRUCTOR_SESSION session of an instructor of the course
//   QUARN_E2E_STALE_SESSION      a well-formed session the service does not hold (as after a
//                                restart of the service), optional
//   QUARN_E2E_ARTIFACTS          directory for a screenshot of each screen (optional)
//   QUARN_E2E_CHROMIUM           the browser (default /usr/bin/chromium)
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { isAbsolute, join, resolve } from 'node:path'
import { chromium } from 'playwright-core'
import { AxeBuilder } from '@axe-core/playwright'

export const BASE = (process.env.QUARN_E2E_BASE ?? '').replace(/\/$/, '')
export const LEADER = process.env.QUARN_E2E_LEADER_SESSION ?? ''
export const MEMBER = process.env.QUARN_E2E_MEMBER_SESSION ?? ''
export const INSTRUCTOR = process.env.QUARN_E2E_INSTRUCTOR_SESSION ?? ''
export const STALE = process.env.QUARN_E2E_STALE_SESSION ?? ''
export const GROUP_ID = process.env.QUARN_E2E_GROUP_ID ?? ''
const ARTIFACTS = process.env.QUARN_E2E_ARTIFACTS ?? ''
const CHROMIUM = process.env.QUARN_E2E_CHROMIUM || '/usr/bin/chromium'

export const SESSION_ENDED = 'Your session has ended. Open the tool again from Canvas.'
const TIMEOUT = 30000 // generous: the machine may be busy with other tests

// A browser with a user-data directory of its own. Runs as root too (no
// sandbox) and without a display. close() ends the browser and removes the
// directory; it is safe to call more than once.
export async function startBrowser() {
  const userDataDir = mkdtempSync(join(tmpdir(), 'quarn-e2e-'))
  let context
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-background-networking', '--disable-gpu', '--disable-dev-shm-usage'],
      ignoreHTTPSErrors: true, // the test service uses a self-signed certificate
      viewport: { width: 1200, height: 900 },
      // Playwright ends the browser itself when this process is interrupted.
      handleSIGINT: true,
      handleSIGTERM: true,
      handleSIGHUP: true,
    })
  } catch (err) {
    rmSync(userDataDir, { recursive: true, force: true })
    throw err
  }
  context.setDefaultTimeout(TIMEOUT)
  let closed = false
  return {
    context,
    async close() {
      if (closed) return
      closed = true
      try {
        await context.close()
      } finally {
        rmSync(userDataDir, { recursive: true, force: true })
      }
    },
  }
}

// A new tab (so a fresh sessionStorage) that records page errors.
export async function newPage(context) {
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (err) => page.errors.push(err.message))
  return page
}

// Fails on accessibility violations of serious or critical impact.
export async function checkA11y(page, where) {
  // Only violations are collected: the passes are not needed and cost most of the time.
  const result = await new AxeBuilder({ page }).options({ resultTypes: ['violations'] }).analyze()
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
  assert.deepEqual(
    bad.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`),
    [],
    `accessibility violations on ${where}`,
  )
}

// Saves a full-page screenshot as <name>.png in QUARN_E2E_ARTIFACTS, if set.
export async function screenshot(page, name) {
  if (!ARTIFACTS) return
  const dir = isAbsolute(ARTIFACTS) ? ARTIFACTS : resolve(ARTIFACTS)
  mkdirSync(dir, { recursive: true })
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' })
}

// The check every screen gets: a screenshot, no page errors and the
// accessibility check. The check costs seconds, so a state of a screen whose
// parts were all checked in another state can leave it out with axe: false.
export async function screen(page, name, where, { axe = true } = {}) {
  await screenshot(page, name)
  if (axe) await checkA11y(page, where)
  assert.deepEqual(page.errors, [], `page errors on ${where}`)
}

// Opens the tool as the launch redirect does and waits for the main navigation.
export async function openTool(page, session) {
  await page.goto(`${BASE}/?session=${encodeURIComponent(session)}`)
  await page.getByRole('heading', { level: 1, name: 'Group contracts' }).waitFor()
  await page.getByRole('navigation', { name: 'Main' }).waitFor()
}

// Opens a group's screen in a page that already holds a session.
export async function openGroup(page, groupId) {
  await page.goto(`${BASE}/#/groups/${groupId}`)
  await page.getByRole('heading', { name: 'Members' }).waitFor()
}

export function section(page, name) {
  return page.getByRole('region', { name })
}

// GET of an API route with a session, through the browser's network stack.
export async function apiGet(context, session, path) {
  const reply = await context.request.get(`${BASE}/api${path}`, {
    headers: { Authorization: `QUARN ${session}` },
  })
  assert.equal(reply.status(), 200, `GET /api${path}: ${await reply.text()}`)
  return reply.json()
}
