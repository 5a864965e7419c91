import { messages, t } from '../i18n'

// The zero time that the service writes for a missing date.
const ZERO_TIME_YEAR = 1

// Shows an RFC 3339 point in time in the reader's time zone; the zero time
// and unreadable text show as a dash.
export function formatDate(rfc3339: string | undefined | null): string {
  if (!rfc3339) return t('noValue')
  const date = new Date(rfc3339)
  if (Number.isNaN(date.getTime()) || date.getUTCFullYear() <= ZERO_TIME_YEAR) return t('noValue')
  return new Intl.DateTimeFormat(messages.locale, { dateStyle: 'medium', timeStyle: 'short' }).format(date)
}
