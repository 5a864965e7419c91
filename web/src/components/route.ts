// Screens are addressed by the URL fragment so that the browser's back button
// and a reload keep the place: #/groups, #/groups/<id>, #/material.
export type Route = { page: 'groups' } | { page: 'group'; id: number } | { page: 'material' }

export function parseRoute(hash: string): Route {
  const path = hash.replace(/^#/, '')
  const group = /^\/groups\/(\d{1,15})\/?$/.exec(path)
  if (group) return { page: 'group', id: Number(group[1]) }
  if (path === '/material' || path === '/material/') return { page: 'material' }
  return { page: 'groups' }
}

export function routeHref(route: Route): string {
  switch (route.page) {
    case 'groups':
      return '#/groups'
    case 'group':
      return `#/groups/${route.id}`
    case 'material':
      return '#/material'
  }
}
