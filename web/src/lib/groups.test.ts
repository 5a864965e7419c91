import { describe, expect, it } from 'vitest'
import { latestByUser, matchesFilter } from './groups'

describe('matchesFilter', () => {
  const group = { id: 3, name: 'Projects: Team 3', group_leader_id: 7, group_leader_name: 'Émile Zola' }
  it.each([
    ['', true],
    ['   ', true],
    ['team 3', true],
    ['PROJECTS', true],
    ['émile', true],
    ['ÉMILE', true],
    ['team 4', false],
  ])('%j matches: %s', (filter, expected) => {
    expect(matchesFilter(group, filter)).toBe(expected)
  })

  it('a group without name or leader matches only the empty filter', () => {
    expect(matchesFilter({ id: 1 }, '')).toBe(true)
    expect(matchesFilter({ id: 1 }, 'a')).toBe(false)
  })
})

describe('latestByUser', () => {
  it('keeps the newest date of each user, comparing instants across offsets', () => {
    const approvals = [
      { user_id: 5, approve_date: '2026-12-15T10:00:00Z' },
      { user_id: 5, approve_date: '2026-12-15T12:00:00+01:00' }, // 11:00Z, newer
      { user_id: 6, approve_date: '2026-12-14T09:00:00Z' },
      { approve_date: '2026-12-13T09:00:00Z' },
    ]
    const latest = latestByUser(approvals, (a) => a.approve_date)
    expect([...latest]).toEqual([
      [5, '2026-12-15T12:00:00+01:00'],
      [6, '2026-12-14T09:00:00Z'],
      [0, '2026-12-13T09:00:00Z'],
    ])
  })
})
