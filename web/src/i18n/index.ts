import { en, type Messages } from './en'

// The active message table. A second language is added by importing its
// table here and choosing it (for example from navigator.language).
export const messages: Messages = en

export type MessageKey = keyof Messages

// Returns the text for key with each {placeholder} replaced by its value.
// Placeholders without a value are left as they are, so a missing argument
// shows up instead of vanishing.
export function format(text: string, values: Record<string, string | number> = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  )
}

export function t(key: MessageKey, values?: Record<string, string | number>): string {
  return format(messages[key], values)
}
