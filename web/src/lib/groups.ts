import type { Group } from '../api/types'

// Whether a group's name or leader's name contains the filter text, without
// regard to letter case; an empty filter matches every group.
export function matchesFilter(group: Group, filter: string): boolean {
  const needle = filter.trim().toLocaleLowerCase()
  if (!needle) return true
  return [group.name, group.group_leader_name].some((text) => (text ?? '').toLocaleLowerCase().includes(needle))
}

// The newest date per user among dated records of one kind (a user may have
// approved more than once).
export function latestByUser<T extends { user_id?: number }>(records: T[], date: (r: T) => string): Map<number, string> {
  const latest = new Map<number, string>()
  for (const record of records) {
    const id = record.user_id ?? 0
    const old = latest.get(id)
    if (old === undefined || Date.parse(date(record)) > Date.parse(old)) latest.set(id, date(record))
  }
  return latest
}
