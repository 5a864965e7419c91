// Browser tests of the front end against a running service: the session
// hand-over, the leader's editing tools, the group list and the learning
// material. The environment is described in ./browser.mjs.
//
// Run with `npm run e2e`. The tests change the leader's group (contract, lock,
// role definitions and assignments) and put back the lock state they found.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  BASE,
  GROUP_ID,
  INSTRUCTOR,
  LEADER,
  SESSION_ENDED,
  STALE,
  newPage as openPage,
  openTool as openGroups,
  screen,
  section,
  startBrowser,
} from './browser.mjs'

let browser

before(async () => {
  if (BASE) browser = await startBrowser()
})

after(async () => {
  await browser?.close()
})

const newPage = () => openPage(browser.context)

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

describe('quarn front end', { skip: !BASE && 'QUARN_E2E_BASE is not set' }, () => {
  test('without a session the page says the session has ended', async () => {
    const page = await newPage()
    await page.goto(`${BASE}/`)
    await page.getByText(SESSION_ENDED).waitFor()
    await screen(page, 'no-session', 'the page without a session')
    await page.close()
  })

  test('an unknown session ends in the same message', async () => {
    const page = await newPage()
    await page.goto(`${BASE}/?session=00000000000000000000000000000000`)
    await page.getByText(SESSION_ENDED).waitFor()
    assert.ok(!page.url().includes('session='), 'session id left in the address')
    assert.equal(await page.getByRole('navigation', { name: 'Main' }).count(), 0)
    await screen(page, 'unknown-session', 'the page of an unknown session', { axe: false })
    await page.close()
  })

  test('a session the service no longer knows ends in the same message, also after a reload', async (t) => {
    if (!STALE) return t.skip('QUARN_E2E_STALE_SESSION is not set')
    const page = await newPage()
    await page.goto(`${BASE}/?session=${STALE}`)
    await page.getByText(SESSION_ENDED).waitFor()
    // The tab keeps the id, so a reload asks the service again and ends the same way.
    await page.reload()
    await page.getByText(SESSION_ENDED).waitFor()
    assert.equal(await page.getByRole('navigation', { name: 'Main' }).count(), 0)
    await screen(page, 'stale-session', 'the page of a stale session', { axe: false })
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
      await screen(page, 'leader-group', "the leader's group screen")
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
      await screen(page, 'leader-group-list', "the leader's group list")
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
      const links = await page.$$eval('main a[href^="http"]', (all) =>
        all.map((a) => ({ href: a.getAttribute('href'), target: a.target, rel: a.rel })),
      )
      assert.ok(links.length > 0, 'no learning material shown')
      for (const link of links) assert.deepEqual(link, { ...link, target: '_blank', rel: 'noopener noreferrer' })
      await screen(page, 'learning-material', 'the learning material')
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
      await screen(page, 'instructor-group-list', "the instructor's group list")
      await page.close()
    })
  })
})
