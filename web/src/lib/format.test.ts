import { describe, expect, it } from 'vitest'
import { format } from '../i18n'
import { en } from '../i18n/en'
import { formatDate } from './format'

describe('formatDate', () => {
  it.each(['0001-01-01T00:00:00Z', '', 'not a date', undefined])('%j shows a dash', (value) => {
    expect(formatDate(value)).toBe('—')
  })

  it('shows a real date with its year', () => {
    expect(formatDate('2026-12-15T10:00:00.123456789+01:00')).toContain('2026')
  })
})

describe('messages', () => {
  it('fills placeholders and keeps unknown ones visible', () => {
    expect(format('{a} and {b}', { a: 1 })).toBe('1 and {b}')
  })

  it('has the session-ended text exactly', () => {
    expect(en.sessionEnded).toBe('Your session has ended. Open the tool again from Canvas.')
  })
})
