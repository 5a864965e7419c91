// Browser tests of the front end against a running service.
//
//   QUARN_E2E_BASE               address of the service, e.g. https://127.0.0.1:8443 (required)
//   QUARN_E2E_LEADER_SESSION     session id of a student who leads a group (required for the
//                                group tests)
//   QUARN_E2E_GROUP_ID           the group that student leads (optional: found by looking)
//   QUARN_E2E_INSTRUCTOR_SESSION session id of an instructor (optional)
//
// Run with `npm run e2e`. The tests change the leader's group (contract, lock,
// role definitions and assignments) and put back the lock state they found.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'
import { AxeBuilder } from '@axe-core/playwright'

const BASE = (process.env.QUARN_E2E_BASE ?? '').replace(/\/$/, '')
const LEADER = process.env.QUARN_E2E_LEADER_SESSION ?? ''
const INSTRUCTOR = process.env.QUARN_E2E_INSTRUCTOR_SESSION ?? ''
const GROUP_ID = process.env.QUARN_E2E_GROUP_ID ?? ''
const SESSION_ENDED = 'Your session has ended. Open the tool again from Canvas.'
const TIMEOUT = 15000

let userDataDir
let context

before(async () => {
  if (!BASE) return
  userDataDir = mkdtempSync(join(tmpdir(), 'quarn-e2e-'))
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-gpu'],
    ignoreHTTPSErrors: true, // the test service uses a self-signed certificate
    viewport: { width: 1200, height: 900 },
  })
  context.setDefaultTimeout(TIMEOUT)
})

after(async () => {
  await context?.close()
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true })
})

// A new tab (so a fresh sessionStorage) that records page errors.
async function newPage() {
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (err) => page.errors.push(err.message))
  return page
}

// Fails on accessibility violations of serious or critical impact.
async function checkA11y(page, where) {
  const result = await new AxeBuilder({ page }).analyze()
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
  assert.deepEqual(
    bad.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`),
    [],
    `accessibility violations on ${where}`,
  )
}

async function openGroups(page, session) {
  await page.goto(`${BASE}/?session=${encodeURIComponent(session)}`)
  await page.getByRole('heading', { level: 1, name: 'Group contracts' }).waitFor()
  await page.getByRole('navigation', { name: 'Main' }).waitFor()
}

// Opens the group the leader leads and returns its id.
async function openLedGroup(page) {
  await openGroups(page, LEADER)
  if (GROUP_ID) {
    await page.goto(`${BASE}/#/groups/${GROUP_ID}`)
    await page.getByText('You lead this group.').waitFor()
    return GROUP_ID
  }
  // A student with one group is taken straight to it.
  await page.waitForFunction(() => /#\/groups(\/\d+)?$/.test(location.hash) || document.querySelector('table'))
  const direct = /#\/groups\/(\d+)$/.exec(new URL(page.url()).hash)
  const ids = direct
    ? [direct[1]]
    : await page.$$eval('table a[href^="#/groups/"]', (links) => links.map((a) => a.getAttribute('href').split('/').pop()))
  for (const id of ids) {
    await page.goto(`${BASE}/#/groups/${id}`)
    await page.getByRole('heading', { name: 'Members' }).waitFor()
    if (await page.getByText('You lead this group.').isVisible()) return id
  }
  throw new Error('the leader session leads none of its groups')
}

function section(page, name) {
  return page.getByRole('region', { name })
}

describe('quarn front end', { skip: !BASE && 'QUARN_E2E_BASE is not set' }, () => {
  test('without a session the page says the session has ended', async () => {
    const page = await newPage()
    await page.goto(`${BASE}/`)
    await page.getByText(SESSION_ENDED).waitFor()
    await page.close()
  })

  test('an unknown session ends in the same message', async () => {
    const page = await newPage()
    await page.goto(`${BASE}/?session=00000000000000000000000000000000`)
    await page.getByText(SESSION_ENDED).waitFor()
    assert.ok(!page.url().includes('session='), 'session id left in the address')
    await page.close()
  })

  describe('as a group leader', { skip: !LEADER && 'QUARN_E2E_LEADER_SESSION is not set' }, () => {
    let page
    let groupId
    let wasLocked

    before(async () => {
      page = await newPage()
      groupId = await openLedGroup(page)
      wasLocked = await page.getByRole('button', { name: 'Unlock contract' }).isVisible()
    })

    after(async () => {
      // Put the lock back as it was.
      if (!page) return
      const unlock = page.getByRole('button', { name: 'Unlock contract' })
      const lock = page.getByRole('button', { name: 'Lock contract' })
      if (wasLocked && (await lock.isVisible())) await lock.click()
      if (!wasLocked && (await unlock.isVisible())) {
        await unlock.click()
        await page.getByRole('dialog').getByRole('button', { name: 'Unlock contract' }).click()
      }
      await page.close()
    })

    test('the session is not in the address and survives a reload', async () => {
      assert.ok(!page.url().includes('session='), page.url())
      await page.reload()
      await page.getByRole('heading', { name: 'Members' }).waitFor()
      await page.getByText('You lead this group.').waitFor()
      assert.deepEqual(page.errors, [])
    })

    test('the group screen passes the accessibility check', async () => {
      await checkA11y(page, 'the group screen')
    })

    test('the leader writes, saves and reloads the contract', async () => {
      if (await page.getByRole('button', { name: 'Unlock contract' }).isVisible()) {
        await page.getByRole('button', { name: 'Unlock contract' }).click()
        const dialog = page.getByRole('dialog', { name: 'Unlock the contract?' })
        await dialog.getByText('discards all approvals and verifications').waitFor()
        await dialog.getByRole('button', { name: 'Unlock contract' }).click()
        await page.getByText('The contract is unlocked; approvals and verifications were discarded.').waitFor()
      }
      const text = `We meet on Mondays. Ünïcødé ✓ ${Date.now()}\nSecond line.`
      const contract = section(page, 'Contract')
      await contract.getByLabel('Contract text').fill(text)
      await contract.getByRole('button', { name: 'Save contract' }).click()
      await contract.getByText('The contract was saved.').waitFor()
      await page.reload()
      await page.getByRole('heading', { name: 'Members' }).waitFor()
      assert.equal(await section(page, 'Contract').getByLabel('Contract text').inputValue(), text)
    })

    test('role definitions are checked before sending, then added, changed, assigned and deleted', async () => {
      const defs = section(page, 'Role definitions')
      let posts = 0
      const count = (req) => {
        if (req.method() === 'POST' && req.url().endsWith(`/api/groups/${groupId}/roleDefinitions`)) posts++
      }
      page.on('request', count)

      // 128 two-byte characters are 256 bytes: refused without a request.
      await defs.getByLabel('Name').fill('é'.repeat(128))
      await defs.getByLabel('Weight').fill('0')
      await defs.getByRole('button', { name: 'Add role definition' }).click()
      await defs.getByText('The name is too long: 256 bytes, at most 255 are allowed.').waitFor()
      await defs.getByText('The weight must not be 0.').waitFor()
      assert.equal(posts, 0)

      const name = `Scribe ${Date.now()}`
      await defs.getByLabel('Name').fill(name)
      await defs.getByLabel('Description').fill('Writes the minutes')
      await defs.getByLabel('Weight').fill('-1')
      await defs.getByRole('button', { name: 'Add role definition' }).click()
      await defs.getByText(`Role definition ${name} added.`).waitFor()
      assert.equal(posts, 1)
      page.off('request', count)
      const row = defs.getByRole('row').filter({ hasText: name })
      await row.getByRole('cell', { name: '-1' }).waitFor()

      await defs.getByRole('button', { name: `Edit ${name}` }).click()
      const dialog = page.getByRole('dialog', { name: `Edit role definition ${name}` })
      await dialog.getByLabel('Weight').fill('2')
      await dialog.getByRole('button', { name: 'Save changes' }).click()
      await defs.getByText(`Role definition ${name} saved.`).waitFor()
      await row.getByRole('cell', { name: '2', exact: true }).waitFor()

      const members = section(page, 'Members')
      await members.getByRole('combobox', { name: 'Role' }).click()
      await page.getByRole('option', { name }).click()
      const member = await members.getByRole('combobox', { name: 'Member' }).inputValue()
      await members.getByRole('button', { name: 'Assign role' }).click()
      await members.getByText(`${member} now has the role ${name}.`).waitFor()
      await members.getByRole('button', { name: `Remove role ${name} from ${member}` }).click()
      await members.getByText(`Role ${name} removed from ${member}.`).waitFor()

      await defs.getByRole('button', { name: `Delete ${name}` }).click()
      await page.getByRole('dialog', { name: `Delete role definition ${name}?` }).getByRole('button', { name: 'Delete' }).click()
      await defs.getByText(`Role definition ${name} deleted.`).waitFor()
      assert.equal(await row.count(), 0)
    })

    test('locking lets the leader approve; unlocking discards the approval', async () => {
      await page.getByRole('button', { name: 'Lock contract' }).click()
      await page.getByText('The contract is locked.', { exact: true }).waitFor()
      const approvals = section(page, 'Approvals and verifications')
      await approvals.getByRole('button', { name: 'Approve contract' }).click()
      await approvals.getByText('You approved the contract.').waitFor()
      assert.equal(await approvals.getByRole('button', { name: 'Approve contract' }).count(), 0)

      await page.getByRole('button', { name: 'Unlock contract' }).click()
      await page.getByRole('dialog').getByRole('button', { name: 'Unlock contract' }).click()
      await page.getByText('The contract is unlocked; approvals and verifications were discarded.').waitFor()
      await approvals.getByRole('button', { name: 'Approve contract' }).waitFor()
    })

    test('the group list is reachable by keyboard', async () => {
      await page.goto(`${BASE}/#/groups`)
      await page.getByRole('table', { name: 'Groups' }).waitFor()
      await checkA11y(page, 'the group list')
      const link = page.getByRole('table', { name: 'Groups' }).getByRole('link').first()
      const href = await link.getAttribute('href')
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab')
        if (await link.evaluate((el) => el === document.activeElement)) break
      }
      assert.ok(await link.evaluate((el) => el === document.activeElement), 'group link never took the focus')
      await page.keyboard.press('Enter')
      await page.waitForURL((url) => url.hash === href)
      await page.getByRole('heading', { name: 'Members' }).waitFor()
    })

    test('learning material opens Canvas pages outside the frame', async () => {
      await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Learning material' }).click()
      await page.getByRole('heading', { level: 2, name: 'Learning material' }).waitFor()
      await page.waitForFunction(() => !document.querySelector('[role="status"] svg'))
      assert.equal(await page.getByRole('alert').count(), 0)
      for (const link of await page.locator('main a[target]').all()) {
        assert.equal(await link.getAttribute('target'), '_blank')
        assert.equal(await link.getAttribute('rel'), 'noopener noreferrer')
      }
      await checkA11y(page, 'the learning material')
    })
  })

  describe('as an instructor', { skip: !INSTRUCTOR && 'QUARN_E2E_INSTRUCTOR_SESSION is not set' }, () => {
    test('sees all groups with a filter', async () => {
      const page = await newPage()
      await openGroups(page, INSTRUCTOR)
      await page.getByRole('heading', { name: 'All groups of the course' }).waitFor()
      const filter = page.getByRole('searchbox', { name: 'Filter groups' })
      await filter.fill('no group is called like this 0x1f')
      await page.getByText('No group matches').waitFor()
      await filter.fill('')
      await checkA11y(page, "the instructor's group list")
      await page.close()
    })
  })
})
