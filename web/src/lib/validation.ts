import { t } from '../i18n'

// Limits of a role definition as the service stores it; lengths are UTF-8 bytes.
export const NAME_MAX_BYTES = 255
export const DESC_MAX_BYTES = 65535

const encoder = new TextEncoder()

// Number of bytes of text in UTF-8. A lone surrogate counts as the three
// bytes of U+FFFD, which is what the encoder sends in its place.
export function utf8ByteLength(text: string): number {
  return encoder.encode(text).length
}

export interface RoleDefinitionInput {
  name: string
  desc: string
  weight: string // as typed
}

export interface RoleDefinitionValue {
  name: string
  desc: string
  weight: number
}

export interface RoleDefinitionErrors {
  name?: string
  desc?: string
  weight?: string
}

export type RoleDefinitionCheck =
  | { ok: true; value: RoleDefinitionValue }
  | { ok: false; errors: RoleDefinitionErrors }

// Parses a typed weight: a whole number (optional sign), not 0, and small
// enough to be sent exactly.
export function checkWeight(text: string): { ok: true; value: number } | { ok: false; error: string } {
  const trimmed = text.trim()
  if (trimmed === '') return { ok: false, error: t('weightRequired') }
  if (!/^[+-]?\d+$/.test(trimmed)) return { ok: false, error: t('weightNotInteger') }
  const value = Number(trimmed)
  if (!Number.isSafeInteger(value)) return { ok: false, error: t('weightOutOfRange') }
  if (value === 0) return { ok: false, error: t('weightZero') }
  return { ok: true, value }
}

// Checks a role definition the way the service does before it is sent: name
// 1 to 255 bytes, description at most 65535 bytes, weight a whole number other
// than 0. Leading and trailing blanks of the name are dropped first.
export function checkRoleDefinition(input: RoleDefinitionInput): RoleDefinitionCheck {
  const errors: RoleDefinitionErrors = {}
  const name = input.name.trim()
  const nameBytes = utf8ByteLength(name)
  if (nameBytes === 0) errors.name = t('nameRequired')
  else if (nameBytes > NAME_MAX_BYTES) errors.name = t('nameTooLong', { bytes: nameBytes, max: NAME_MAX_BYTES })

  const descBytes = utf8ByteLength(input.desc)
  if (descBytes > DESC_MAX_BYTES) errors.desc = t('descTooLong', { bytes: descBytes, max: DESC_MAX_BYTES })

  const weight = checkWeight(input.weight)
  if (!weight.ok) errors.weight = weight.error

  if (errors.name || errors.desc || errors.weight || !weight.ok) return { ok: false, errors }
  return { ok: true, value: { name, desc: input.desc, weight: weight.value } }
}
