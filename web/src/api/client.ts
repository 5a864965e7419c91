import { t } from '../i18n'

// The texts with which the service's session check refuses a request. Any
// other 401 (the service answers "Unauthorized" when the user may not change a
// group) is a refusal of that one action, not the end of the session.
const SESSION_REFUSALS = new Set(['authorization failed', 'wrong authorization type', 'invalid session'])

export type ApiErrorKind =
  | 'sessionEnded' // the session is unknown, expired or missing
  | 'forbidden' // 401 for this action only
  | 'http' // any other failure status; reason holds the service's text
  | 'network' // no reply at all
  | 'badReply' // a success status whose body is not the expected JSON

export class ApiError extends Error {
  readonly kind: ApiErrorKind
  readonly status: number
  // The service's plain-text reason without its trailing line break ('' when none).
  readonly reason: string

  constructor(kind: ApiErrorKind, status: number, reason: string) {
    super(describe(kind, status, reason))
    this.name = 'ApiError'
    this.kind = kind
    this.status = status
    this.reason = reason
  }
}

function describe(kind: ApiErrorKind, status: number, reason: string): string {
  switch (kind) {
    case 'sessionEnded':
      return t('sessionEnded')
    case 'forbidden':
      return t('notAllowed', { reason: reason || String(status) })
    case 'network':
      return reason ? `${t('networkError')} (${reason})` : t('networkError')
    case 'badReply':
      return reason ? `${t('badReply')} (${reason})` : t('badReply')
    case 'http':
      return reason || t('unknownError', { status })
  }
}

// Removes the line break that ends every error reply of the service.
export function reasonFromBody(body: string): string {
  return body.replace(/\r?\n$/, '')
}

export interface Reply<T> {
  status: number
  data: T | null // null for 204 and for an empty body
}

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>

export interface ApiClientOptions {
  sessionId: string | null
  baseUrl?: string // prefix of the API paths, default "/api"
  fetch?: FetchLike
  onSessionEnded?: () => void
}

export class ApiClient {
  private readonly sessionId: string | null
  private readonly baseUrl: string
  private readonly fetchImpl: FetchLike
  private readonly onSessionEnded?: () => void

  constructor(options: ApiClientOptions) {
    this.sessionId = options.sessionId
    this.baseUrl = options.baseUrl ?? '/api'
    this.fetchImpl = options.fetch ?? ((input, init) => globalThis.fetch(input, init))
    this.onSessionEnded = options.onSessionEnded
  }

  // Sends one request. body, when given, is sent as JSON with the content type
  // "application/json" exactly (the service matches it literally).
  async request<T>(method: string, path: string, body?: unknown): Promise<Reply<T>> {
    if (!this.sessionId) {
      return this.fail(new ApiError('sessionEnded', 0, ''))
    }
    const headers: Record<string, string> = { Authorization: `QUARN ${this.sessionId}` }
    const init: RequestInit = { method, headers, credentials: 'omit', cache: 'no-store' }
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json'
      init.body = JSON.stringify(body)
    }

    let response: Response
    try {
      response = await this.fetchImpl(this.baseUrl + path, init)
    } catch (err) {
      return this.fail(new ApiError('network', 0, err instanceof Error ? err.message : String(err)))
    }

    let text: string
    try {
      text = await response.text()
    } catch (err) {
      const kind = response.ok ? 'badReply' : 'http'
      return this.fail(new ApiError(kind, response.status, err instanceof Error ? err.message : String(err)))
    }

    if (!response.ok) {
      const reason = reasonFromBody(text)
      if (response.status === 401) {
        const kind = !reason || SESSION_REFUSALS.has(reason) ? 'sessionEnded' : 'forbidden'
        return this.fail(new ApiError(kind, 401, reason))
      }
      return this.fail(new ApiError('http', response.status, reason))
    }

    if (response.status === 204 || text.trim() === '') {
      return { status: response.status, data: null }
    }
    // Created replies (201) carry JSON without a JSON content type, so the body
    // is parsed whatever the content type says.
    try {
      return { status: response.status, data: JSON.parse(text) as T }
    } catch (err) {
      return this.fail(new ApiError('badReply', response.status, err instanceof Error ? err.message : String(err)))
    }
  }

  private fail(error: ApiError): never {
    if (error.kind === 'sessionEnded') this.onSessionEnded?.()
    throw error
  }
}

export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message
  return String(err)
}
