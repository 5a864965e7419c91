// The session identifier arrives once, in the query string of the launch
// redirect ("/?session=<id>"). It is kept in memory and in sessionStorage (so a
// reload in the same tab keeps working) and removed from the visible URL so it
// is not copied, bookmarked or sent on as a referrer. No cookies are used.

export const SESSION_PARAM = 'session'
export const SESSION_STORAGE_KEY = 'quarn.session'

export interface SessionEnvironment {
  location: { href: string }
  history: { replaceState(data: unknown, unused: string, url?: string | URL | null): void; state?: unknown }
  storage: Pick<Storage, 'getItem' | 'setItem'> | null
}

// Returns the session identifier to use, or null when there is none. A value
// in the URL wins over a stored one (a new launch from Canvas) and replaces it.
export function takeSession(env: SessionEnvironment): string | null {
  const url = new URL(env.location.href)
  const fromUrl = url.searchParams.get(SESSION_PARAM)
  if (url.searchParams.has(SESSION_PARAM)) {
    url.searchParams.delete(SESSION_PARAM)
    env.history.replaceState(env.history.state ?? null, '', url.pathname + url.search + url.hash)
  }
  if (fromUrl) {
    try {
      env.storage?.setItem(SESSION_STORAGE_KEY, fromUrl)
    } catch {
      // Storage may be unavailable (private mode, blocked in the iframe):
      // the session still works until the page is reloaded.
    }
    return fromUrl
  }
  try {
    return env.storage?.getItem(SESSION_STORAGE_KEY) || null
  } catch {
    return null
  }
}

export function browserSessionEnvironment(): SessionEnvironment {
  let storage: Storage | null = null
  try {
    storage = window.sessionStorage
  } catch {
    storage = null
  }
  return { location: window.location, history: window.history, storage }
}
