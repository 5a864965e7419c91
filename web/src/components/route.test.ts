import { describe, expect, it } from 'vitest'
import { parseRoute, routeHref } from './route'

describe('parseRoute', () => {
  it.each([
    ['', { page: 'groups' }],
    ['#', { page: 'groups' }],
    ['#/groups', { page: 'groups' }],
    ['#/groups/12', { page: 'group', id: 12 }],
    ['#/groups/12/', { page: 'group', id: 12 }],
    ['#/groups/007', { page: 'group', id: 7 }],
    ['#/groups/abc', { page: 'groups' }],
    ['#/groups/1234567890123456', { page: 'groups' }], // beyond exact integers
    ['#/material', { page: 'material' }],
    ['#/elsewhere', { page: 'groups' }],
  ])('%j', (hash, route) => {
    expect(parseRoute(hash)).toEqual(route)
  })

  it('reads back what routeHref writes', () => {
    for (const route of [{ page: 'groups' }, { page: 'group', id: 42 }, { page: 'material' }] as const) {
      expect(parseRoute(routeHref(route))).toEqual(route)
    }
  })
})
