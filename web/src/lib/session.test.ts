import { describe, expect, it } from 'vitest'
import { SESSION_STORAGE_KEY, takeSession, type SessionEnvironment } from './session'

function environment(href: string, stored?: string) {
  const store = new Map<string, string>()
  if (stored) store.set(SESSION_STORAGE_KEY, stored)
  const replaced: string[] = []
  const env: SessionEnvironment = {
    location: { href },
    history: { replaceState: (_d, _u, url) => replaced.push(String(url)), state: null },
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) },
  }
  return { env, store, replaced }
}

describe('takeSession', () => {
  it('takes the id from the query, stores it and removes it from the URL', () => {
    const { env, store, replaced } = environment('https://quarn.example/?session=abc123&x=1#/groups/4')
    expect(takeSession(env)).toBe('abc123')
    expect(store.get(SESSION_STORAGE_KEY)).toBe('abc123')
    expect(replaced).toEqual(['/?x=1#/groups/4'])
  })

  it('uses the stored id after a reload without a query', () => {
    const { env, replaced } = environment('https://quarn.example/#/groups', 'stored1')
    expect(takeSession(env)).toBe('stored1')
    expect(replaced).toEqual([])
  })

  it('a new launch replaces the stored id', () => {
    const { env, store } = environment('https://quarn.example/?session=new', 'old')
    expect(takeSession(env)).toBe('new')
    expect(store.get(SESSION_STORAGE_KEY)).toBe('new')
  })

  it('is null without query and storage, and with an empty query value', () => {
    expect(takeSession(environment('https://quarn.example/').env)).toBeNull()
    const { env, replaced } = environment('https://quarn.example/?session=')
    expect(takeSession(env)).toBeNull()
    expect(replaced).toEqual(['/'])
  })

  it('still works when storage throws', () => {
    const { env } = environment('https://quarn.example/?session=abc')
    env.storage = {
      getItem: () => {
        throw new Error('blocked')
      },
      setItem: () => {
        throw new Error('blocked')
      },
    }
    expect(takeSession(env)).toBe('abc')
  })
})
