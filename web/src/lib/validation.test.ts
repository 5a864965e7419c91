import { describe, expect, it } from 'vitest'
import { checkRoleDefinition, checkWeight, utf8ByteLength } from './validation'

const ok = (name: string, desc = '', weight = '1') => checkRoleDefinition({ name, desc, weight })

describe('utf8ByteLength', () => {
  it.each([
    ['', 0],
    ['a', 1],
    ['é', 2],
    ['€', 3],
    ['😀', 4],
    ['\uD800', 3], // lone surrogate becomes U+FFFD
  ])('%j has %i bytes', (text, bytes) => {
    expect(utf8ByteLength(text)).toBe(bytes)
  })
})

describe('role definition name', () => {
  it.each([
    ['255 one-byte characters', 'a'.repeat(255), true],
    ['256 one-byte characters', 'a'.repeat(256), false],
    ['127 two-byte characters and one byte (255 bytes)', 'é'.repeat(127) + 'a', true],
    ['128 two-byte characters (256 bytes)', 'é'.repeat(128), false],
    ['85 three-byte characters (255 bytes)', '€'.repeat(85), true],
    ['64 four-byte characters (256 bytes)', '😀'.repeat(64), false],
    ['empty', '', false],
    ['blanks only', '   ', false],
  ])('%s', (_label, name, valid) => {
    const result = ok(name)
    expect(result.ok).toBe(valid)
    if (!result.ok) expect(result.errors.name).toBeTruthy()
  })

  it('reports the byte count of a long name', () => {
    const result = ok('é'.repeat(128))
    expect(result.ok).toBe(false)
    if (!result.ok) expect(result.errors.name).toContain('256')
  })

  it('drops surrounding blanks before counting and sending', () => {
    const result = ok('  ' + 'a'.repeat(255) + ' ')
    expect(result).toEqual({ ok: true, value: { name: 'a'.repeat(255), desc: '', weight: 1 } })
  })
})

describe('role definition description', () => {
  it.each([
    ['empty', '', true],
    ['65535 bytes', 'a'.repeat(65535), true],
    ['65536 bytes', 'a'.repeat(65536), false],
    ['32767 two-byte characters and one byte (65535 bytes)', 'é'.repeat(32767) + 'a', true],
    ['32768 two-byte characters (65536 bytes)', 'é'.repeat(32768), false],
  ])('%s', (_label, desc, valid) => {
    const result = ok('Lead', desc)
    expect(result.ok).toBe(valid)
    if (!result.ok) expect(result.errors.desc).toBeTruthy()
  })
})

describe('role definition weight', () => {
  it.each([
    ['1', 1],
    ['-1', -1],
    ['+3', 3],
    [' 42 ', 42],
    ['9007199254740991', 9007199254740991],
  ])('%j is accepted as %i', (text, value) => {
    expect(checkWeight(text)).toEqual({ ok: true, value })
  })

  it.each([
    ['0', 'must not be 0'],
    ['-0', 'must not be 0'],
    ['', 'Enter a weight'],
    ['   ', 'Enter a weight'],
    ['1.5', 'whole number'],
    ['1e3', 'whole number'],
    ['abc', 'whole number'],
    ['9007199254740992', 'too large'],
  ])('%j is refused (%s)', (text, message) => {
    const result = checkWeight(text)
    expect(result.ok).toBe(false)
    if (!result.ok) expect(result.error).toContain(message)
  })

  it('a missing weight fails the whole definition with a message on the weight only', () => {
    const result = checkRoleDefinition({ name: 'Scribe', desc: 'Writes minutes', weight: '' })
    expect(result).toEqual({ ok: false, errors: { weight: 'Enter a weight.' } })
  })

  it('collects every failed field at once', () => {
    const result = checkRoleDefinition({ name: '', desc: 'x'.repeat(65536), weight: '0' })
    expect(result.ok).toBe(false)
    if (!result.ok) expect(Object.keys(result.errors).sort()).toEqual(['desc', 'name', 'weight'])
  })
})
