import { describe, expect, it, vi } from 'vitest'
import { ApiClient, ApiError, type FetchLike } from './client'
import { QuarnApi } from './quarn'

interface Call {
  url: string
  init: RequestInit
}

// A fetch that answers every request with the given status, body and headers.
function fakeFetch(status: number, body = '', headers: Record<string, string> = {}) {
  const calls: Call[] = []
  const fetch: FetchLike = async (url, init) => {
    calls.push({ url, init })
    return new Response(status === 204 ? null : body, { status, headers })
  }
  return { fetch, calls }
}

function client(status: number, body = '', headers: Record<string, string> = {}, sessionId: string | null = 'sid42') {
  const { fetch, calls } = fakeFetch(status, body, headers)
  const onSessionEnded = vi.fn()
  const api = new QuarnApi(new ApiClient({ sessionId, fetch, onSessionEnded }))
  return { api, calls, onSessionEnded }
}

async function failure(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise
  } catch (err) {
    expect(err).toBeInstanceOf(ApiError)
    return err as ApiError
  }
  throw new Error('expected the call to fail')
}

const TEXT = { 'Content-Type': 'text/plain; charset=utf-8' }

describe('requests', () => {
  it('sends the session in the Authorization header and no cookies', async () => {
    const { api, calls } = client(200, '[]', { 'Content-Type': 'application/json' })
    await api.groups()
    expect(calls).toHaveLength(1)
    expect(calls[0].url).toBe('/api/groups')
    expect(calls[0].init.method).toBe('GET')
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBe('QUARN sid42')
    expect(calls[0].init.credentials).toBe('omit')
    expect(calls[0].init.body).toBeUndefined()
  })

  it.each([
    ['lock', (api: QuarnApi) => api.setLocked(7, true), 'PUT', '/api/groups/7/locked', 'true'],
    ['unlock', (api: QuarnApi) => api.setLocked(7, false), 'PUT', '/api/groups/7/locked', 'false'],
    ['contract', (api: QuarnApi) => api.saveContract(7, 'We agree'), 'PUT', '/api/groups/7/contract', '{"body":"We agree"}'],
    [
      'role definition change',
      (api: QuarnApi) => api.updateRoleDefinition(7, 8, { name: 'Scribe', desc: '', weight: -1 }),
      'PUT',
      '/api/groups/7/roleDefinitions/8',
      '{"id":8,"name":"Scribe","desc":"","weight":-1}',
    ],
  ])('%s is sent as JSON with the exact content type', async (_label, call, method, url, body) => {
    const { api, calls } = client(204)
    await call(api)
    expect(calls[0].init.method).toBe(method)
    expect(calls[0].url).toBe(url)
    expect(calls[0].init.body).toBe(body)
    expect((calls[0].init.headers as Record<string, string>)['Content-Type']).toBe('application/json')
  })

  it('fails without a request when there is no session', async () => {
    const { api, calls, onSessionEnded } = client(200, '[]', {}, null)
    const err = await failure(api.groups())
    expect(err.kind).toBe('sessionEnded')
    expect(calls).toHaveLength(0)
    expect(onSessionEnded).toHaveBeenCalledOnce()
  })
})

describe('401 replies', () => {
  it.each(['authorization failed\n', 'wrong authorization type\n', 'invalid session\n', ''])(
    '%j ends the session',
    async (body) => {
      const { api, onSessionEnded } = client(401, body, TEXT)
      const err = await failure(api.launchInfo())
      expect(err.kind).toBe('sessionEnded')
      expect(err.message).toBe('Your session has ended. Open the tool again from Canvas.')
      expect(onSessionEnded).toHaveBeenCalledOnce()
    },
  )

  it('"Unauthorized" refuses the action but keeps the session', async () => {
    const { api, onSessionEnded } = client(401, 'Unauthorized\n', TEXT)
    const err = await failure(api.setLocked(3, true))
    expect(err.kind).toBe('forbidden')
    expect(err.reason).toBe('Unauthorized')
    expect(err.message).toContain('Unauthorized')
    expect(onSessionEnded).not.toHaveBeenCalled()
  })
})

describe('error replies', () => {
  it.each([
    [500, 'failed to load groups\n', 'failed to load groups'],
    [400, 'role definition is not valid\n', 'role definition is not valid'],
    [400, 'id in payload does not match URL: 7 != 8\n', 'id in payload does not match URL: 7 != 8'],
    [500, 'two lines\nof text\n', 'two lines\nof text'],
    [502, '', 'The request failed with status 502.'],
  ])('%i %j shows %j', async (status, body, message) => {
    const { api } = client(status, body, TEXT)
    const err = await failure(api.groups())
    expect(err.kind).toBe('http')
    expect(err.status).toBe(status)
    expect(err.message).toBe(message)
  })

  it('a network failure is reported, not swallowed', async () => {
    const fetch: FetchLike = async () => {
      throw new TypeError('Failed to fetch')
    }
    const api = new QuarnApi(new ApiClient({ sessionId: 's', fetch }))
    const err = await failure(api.groups())
    expect(err.kind).toBe('network')
    expect(err.message).toContain('Failed to fetch')
  })
})

describe('successful replies', () => {
  it('parses JSON replies', async () => {
    const info = { user_id: 5, course_id: 9, course_name: '', is_instructor: true }
    const { api } = client(200, JSON.stringify(info, null, 2), { 'Content-Type': 'application/json' })
    expect(await api.launchInfo()).toEqual(info)
  })

  it('parses created replies whatever their content type', async () => {
    const { api } = client(201, '{"user_id":5,"approve_date":"2026-12-15T10:00:00.123+01:00"}\n', TEXT)
    expect(await api.approve(3, 5)).toEqual({ user_id: 5, approve_date: '2026-12-15T10:00:00.123+01:00' })
  })

  it('reports a body that is not JSON', async () => {
    const { api } = client(200, '<html>', { 'Content-Type': 'text/html' })
    const err = await failure(api.groups())
    expect(err.kind).toBe('badReply')
  })

  it('reports a list reply that is not a list', async () => {
    const { api } = client(200, '{"id":1}')
    expect((await failure(api.groups())).kind).toBe('badReply')
  })

  it('a contract answered 204 is no contract', async () => {
    const { api } = client(204)
    expect(await api.contract(4)).toBeNull()
  })

  it('a contract object without "body" is an empty contract', async () => {
    const { api } = client(200, '{}')
    expect(await api.contract(4)).toEqual({})
  })

  it('a standard contract answered 404 is none; 500 is an error', async () => {
    expect(await client(404, '404 page not found\n', TEXT).api.standardContract()).toBeNull()
    const err = await failure(client(500, 'failed to load standard contract\n', TEXT).api.standardContract())
    expect(err.message).toBe('failed to load standard contract')
  })

  it.each(['null', '[]'])('learning material %s is an empty list', async (body) => {
    expect(await client(200, body).api.educationalResources()).toEqual([])
  })

  it('changes answered 204 resolve', async () => {
    await expect(client(204).api.deleteContract(4)).resolves.toBeUndefined()
  })
})
