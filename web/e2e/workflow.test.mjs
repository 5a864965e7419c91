// The life of a group contract across three people, each in a tab of their own:
// the leader writes the contract (starting from the standard contract), defines
// a role and gives it to a member, and locks; the member approves; an
// instructor verifies; the leader unlocks and the approval and verification are
// gone. Every screen on the way gets the accessibility check and a screenshot.
// The environment is described in ./browser.mjs; this file needs the leader,
// member and instructor sessions.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  BASE,
  GROUP_ID,
  INSTRUCTOR,
  LEADER,
  MEMBER,
  apiGet,
  newPage,
  openGroup,
  openTool,
  screen,
  section,
  startBrowser,
} from './browser.mjs'

const missing = [
  !BASE && 'QUARN_E2E_BASE',
  !LEADER && 'QUARN_E2E_LEADER_SESSION',
  !MEMBER && 'QUARN_E2E_MEMBER_SESSION',
  !INSTRUCTOR && 'QUARN_E2E_INSTRUCTOR_SESSION',
  !GROUP_ID && 'QUARN_E2E_GROUP_ID',
].filter(Boolean)

const UNLOCKED_DONE = 'The contract is unlocked; approvals and verifications were discarded.'

describe('a contract from writing to verification', { skip: missing.length > 0 && `not set: ${missing.join(', ')}` }, () => {
  const stamp = Date.now()
  const roleName = `Timekeeper ${stamp}`
  const closing = `Signed by all of us, ${stamp}. Ünïcødé ✓`
  let browser
  let context
  let leader // the leader's tab, open throughout
  let member // { page, id, name }
  let standard // the standard contract's text
  let contractText // the saved contract

  before(async () => {
    browser = await startBrowser()
    context = browser.context
    const users = await apiGet(context, LEADER, `/groups/${GROUP_ID}/users`)
    const me = await apiGet(context, MEMBER, '/ltiinfo')
    const record = users.find((u) => u.id === me.user_id)
    assert.ok(record, `the member session's user ${me.user_id} is not in group ${GROUP_ID}`)
    member = { id: record.id, name: record.name }
    standard = (await apiGet(context, LEADER, '/groups/standardContract')).body ?? ''
  })

  after(async () => {
    await browser?.close()
  })

  test('the leader starts from an open contract', async () => {
    leader = await newPage(context)
    await openTool(leader, LEADER)
    await openGroup(leader, GROUP_ID)
    await leader.getByText('You lead this group.').waitFor()
    if (await leader.getByRole('button', { name: 'Unlock contract' }).isVisible()) {
      await leader.getByRole('button', { name: 'Unlock contract' }).click()
      await leader.getByRole('dialog', { name: 'Unlock the contract?' }).getByRole('button', { name: 'Unlock contract' }).click()
      await leader.getByText(UNLOCKED_DONE).waitFor()
    }
    await leader.getByRole('button', { name: 'Lock contract' }).waitFor()
    await screen(leader, '01-leader-group-open', "the leader's group screen")
  })

  test('the leader writes the contract from the standard contract', async () => {
    assert.notEqual(standard, '', 'the service offers no standard contract')
    const contract = section(leader, 'Contract')
    const editor = contract.getByLabel('Contract text')
    await editor.fill('A draft that the standard contract replaces.')
    await contract.getByRole('button', { name: 'Start from the standard contract' }).click()
    const replace = leader.getByRole('dialog', { name: 'Replace the text in the editor?' })
    await screen(leader, '02-leader-replace-dialog', 'the dialog that replaces the draft', { axe: false })
    await replace.getByRole('button', { name: 'Replace text' }).click()
    await contract.getByText('The standard contract was copied into the editor. Save it to keep it.').waitFor()
    assert.equal(await editor.inputValue(), standard)

    contractText = `${standard}\n\n${closing}`
    await editor.fill(contractText)
    await contract.getByText('You have unsaved changes.').waitFor()
    await contract.getByRole('button', { name: 'Save contract' }).click()
    await contract.getByText('The contract was saved.').waitFor()
    const stored = await apiGet(context, LEADER, `/groups/${GROUP_ID}/contract`)
    assert.equal(stored.body, contractText)
  })

  test('the leader defines a role and gives it to the member', async () => {
    const defs = section(leader, 'Role definitions')
    await defs.getByLabel('Name').fill(roleName)
    await defs.getByLabel('Description').fill('Keeps the meetings to time')
    await defs.getByLabel('Weight').fill('2')
    await defs.getByRole('button', { name: 'Add role definition' }).click()
    await defs.getByText(`Role definition ${roleName} added.`).waitFor()
    await defs.getByRole('row').filter({ hasText: roleName }).getByRole('cell', { name: '2', exact: true }).waitFor()

    const members = section(leader, 'Members')
    await members.getByRole('combobox', { name: 'Member' }).click()
    await leader.getByRole('option', { name: member.name, exact: true }).click()
    await members.getByRole('combobox', { name: 'Role' }).click()
    await leader.getByRole('option', { name: roleName }).click()
    await members.getByRole('button', { name: 'Assign role' }).click()
    await members.getByText(`${member.name} now has the role ${roleName}.`).waitFor()
    await members.getByRole('row').filter({ hasText: member.name }).getByText(roleName, { exact: true }).waitFor()

    const roles = await apiGet(context, LEADER, `/groups/${GROUP_ID}/roles`)
    const definitions = await apiGet(context, LEADER, `/groups/${GROUP_ID}/roleDefinitions`)
    const definition = definitions.find((d) => d.name === roleName)
    assert.ok(definition, 'role definition not stored')
    assert.deepEqual(
      roles.filter((r) => r.role_definition_id === definition.id).map((r) => r.user_id),
      [member.id],
    )
    await screen(leader, '03-leader-group-edited', "the leader's group screen with contract and role", { axe: false })
  })

  test('the leader locks the contract', async () => {
    await leader.getByRole('button', { name: 'Lock contract' }).click()
    await leader.getByText('The contract is locked.', { exact: true }).waitFor()
    await leader.getByRole('button', { name: 'Unlock contract' }).waitFor()
    // A locked contract is shown, not edited.
    await section(leader, 'Contract').getByText('Unlock the contract to change it.').waitFor()
    assert.equal(await section(leader, 'Contract').getByRole('textbox').count(), 0)
    const groups = await apiGet(context, LEADER, '/groups')
    assert.equal(groups.find((g) => String(g.id) === GROUP_ID)?.locked, true)
    await screen(leader, '04-leader-group-locked', "the leader's locked group screen")
  })

  test('the member sees the locked contract and the role, and approves', async () => {
    const page = await newPage(context)
    member.page = page
    await openTool(page, MEMBER)
    // The member may be in several groups: go through the list when there is one.
    await page.waitForFunction(() => /^#\/groups\/\d+$/.test(location.hash) || document.querySelector('main table'))
    if (!/^#\/groups\/\d+$/.test(new URL(page.url()).hash)) {
      const link = page.getByRole('table', { name: 'Groups' }).locator(`a[href="#/groups/${GROUP_ID}"]`)
      await link.waitFor()
      await screen(page, '05-member-group-list', "the member's group list")
      await link.click()
    }
    await page.waitForURL((url) => url.hash === `#/groups/${GROUP_ID}`)
    await page.getByRole('heading', { name: 'Members' }).waitFor()
    assert.equal(await page.getByText('You lead this group.').count(), 0)
    assert.equal(await page.getByRole('button', { name: 'Unlock contract' }).count(), 0)

    const contract = section(page, 'Contract').getByRole('document', { name: 'Contract text' })
    assert.equal(await contract.innerText(), contractText)
    await section(page, 'Members').getByRole('row').filter({ hasText: member.name }).getByText(roleName, { exact: true }).waitFor()

    const approvals = section(page, 'Approvals and verifications')
    const approve = approvals.getByRole('button', { name: 'Approve contract' })
    await approve.waitFor()
    assert.ok(await approve.isEnabled(), 'the approve button is disabled on a locked contract')
    await screen(page, '06-member-group-before-approval', "the member's group screen")
    await approve.click()
    await approvals.getByText('You approved the contract.').waitFor()
    assert.equal(await approve.count(), 0)
    const row = approvals.getByRole('table', { name: 'Approvals of the contract' }).getByRole('row').filter({ hasText: member.name })
    assert.ok(!(await row.innerText()).includes('Not yet'), await row.innerText())

    const stored = await apiGet(context, MEMBER, `/groups/${GROUP_ID}/approvals`)
    assert.deepEqual(
      stored.map((a) => a.user_id),
      [member.id],
    )
    await screen(page, '07-member-group-approved', "the member's group screen after approving", { axe: false })
  })

  test('the instructor finds the group and verifies it', async () => {
    const page = await newPage(context)
    await openTool(page, INSTRUCTOR)
    await page.getByRole('heading', { name: 'All groups of the course' }).waitFor()
    const table = page.getByRole('table', { name: 'Groups' })
    const row = table.getByRole('row').filter({ has: page.locator(`a[href="#/groups/${GROUP_ID}"]`) })
    await row.getByText('Locked').waitFor()
    await screen(page, '08-instructor-group-list', "the instructor's group list", { axe: false })
    await row.getByRole('link').click()
    await page.getByRole('heading', { name: 'Members' }).waitFor()
    assert.equal(await page.getByRole('button', { name: 'Approve contract' }).count(), 0)

    const approvals = section(page, 'Approvals and verifications')
    const approved = approvals.getByRole('table', { name: 'Approvals of the contract' }).getByRole('row').filter({ hasText: member.name })
    assert.ok(!(await approved.innerText()).includes('Not yet'), 'the instructor does not see the approval')
    await approvals.getByText('No teacher has verified this group yet.').waitFor()
    await screen(page, '09-instructor-group-before-verification', "the instructor's group screen")

    await approvals.getByRole('button', { name: 'Verify group' }).click()
    await approvals.getByText('You verified the group.').waitFor()
    const info = await apiGet(context, INSTRUCTOR, '/ltiinfo')
    const verifications = await apiGet(context, INSTRUCTOR, `/groups/${GROUP_ID}/verifications`)
    assert.deepEqual(
      verifications.map((v) => v.user_id),
      [info.user_id],
    )
    const name = verifications[0].user_name
    await approvals.getByRole('table', { name: 'Verifications by teachers' }).getByRole('row').filter({ hasText: name }).waitFor()
    await screen(page, '10-instructor-group-verified', "the instructor's group screen after verifying", { axe: false })
    await page.close()
  })

  test('the leader sees both, unlocks, and the approval and verification are gone', async () => {
    await leader.reload()
    await leader.getByRole('heading', { name: 'Members' }).waitFor()
    const approvals = section(leader, 'Approvals and verifications')
    const memberRow = approvals.getByRole('table', { name: 'Approvals of the contract' }).getByRole('row').filter({ hasText: member.name })
    assert.ok(!(await memberRow.innerText()).includes('Not yet'), "the leader does not see the member's approval")
    await approvals.getByRole('table', { name: 'Verifications by teachers' }).waitFor()
    await screen(leader, '11-leader-group-approved-verified', "the leader's group screen with approval and verification")

    await leader.getByRole('button', { name: 'Unlock contract' }).click()
    const dialog = leader.getByRole('dialog', { name: 'Unlock the contract?' })
    await dialog.getByText('discards all approvals and verifications').waitFor()
    await screen(leader, '12-leader-unlock-dialog', 'the unlock dialog')
    await dialog.getByRole('button', { name: 'Unlock contract' }).click()
    await leader.getByText(UNLOCKED_DONE).waitFor()

    await approvals.getByText('No teacher has verified this group yet.').waitFor()
    assert.match(await memberRow.innerText(), /Not yet/)
    assert.deepEqual(await apiGet(context, LEADER, `/groups/${GROUP_ID}/approvals`), [])
    assert.deepEqual(await apiGet(context, LEADER, `/groups/${GROUP_ID}/verifications`), [])
    // The contract itself stays, and can be edited again.
    assert.equal(await section(leader, 'Contract').getByLabel('Contract text').inputValue(), contractText)
    await screen(leader, '13-leader-group-unlocked', "the leader's group screen after unlocking", { axe: false })
  })

  test('the member must wait for the next lock to approve again', async () => {
    const page = member.page
    await page.reload()
    await page.getByRole('heading', { name: 'Members' }).waitFor()
    const approvals = section(page, 'Approvals and verifications')
    const approve = approvals.getByRole('button', { name: 'Approve contract' })
    await approve.waitFor()
    assert.ok(await approve.isDisabled(), 'the approve button is enabled on an open contract')
    await approvals.getByText('The contract can be approved once the leader has locked it.').waitFor()
    await screen(page, '14-member-group-unlocked', "the member's group screen after unlocking", { axe: false })
    await page.close()
  })

  test('the leader cleans up the role', async () => {
    const defs = section(leader, 'Role definitions')
    await defs.getByRole('button', { name: `Delete ${roleName}` }).click()
    await leader.getByRole('dialog', { name: `Delete role definition ${roleName}?` }).getByRole('button', { name: 'Delete' }).click()
    await defs.getByText(`Role definition ${roleName} deleted.`).waitFor()
    const roles = await apiGet(context, LEADER, `/groups/${GROUP_ID}/roles`)
    const definitions = await apiGet(context, LEADER, `/groups/${GROUP_ID}/roleDefinitions`)
    assert.equal(definitions.filter((d) => d.name === roleName).length, 0)
    assert.equal(roles.filter((r) => r.user_id === member.id).length, 0)
    assert.deepEqual(leader.errors, [])
    await leader.close()
  })
})
