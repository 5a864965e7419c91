import { useRef, useState } from 'react'
import { TextInput } from '@instructure/ui-text-input'
import { TextArea } from '@instructure/ui-text-area'
import { NumberInput } from '@instructure/ui-number-input'
import { Button } from '@instructure/ui-buttons'
import { Flex } from '@instructure/ui-flex'
import { View } from '@instructure/ui-view'
import {
  checkRoleDefinition,
  type RoleDefinitionErrors,
  type RoleDefinitionInput,
  type RoleDefinitionValue,
} from '../../lib/validation'
import { t } from '../../i18n'

export interface RoleDefinitionFormProps {
  initial?: RoleDefinitionInput
  submitLabel: string
  busy: boolean
  // Saves the checked value; true when saved.
  onSubmit(value: RoleDefinitionValue): Promise<boolean>
  onCancel?: () => void
  clearOnSuccess?: boolean
}

const EMPTY: RoleDefinitionInput = { name: '', desc: '', weight: '1' }

function errorMessages(text: string | undefined) {
  return text ? [{ type: 'newError' as const, text }] : []
}

// Name, description and weight of a role definition, checked before sending;
// each problem is shown at its field.
export function RoleDefinitionForm({ initial, submitLabel, busy, onSubmit, onCancel, clearOnSuccess }: RoleDefinitionFormProps) {
  const [input, setInput] = useState<RoleDefinitionInput>(initial ?? EMPTY)
  const [errors, setErrors] = useState<RoleDefinitionErrors>({})
  const [checked, setChecked] = useState(false)
  const fields = useRef<{ name?: HTMLElement | null; desc?: HTMLElement | null; weight?: HTMLElement | null }>({})

  const change = (patch: Partial<RoleDefinitionInput>) => {
    const next = { ...input, ...patch }
    setInput(next)
    if (checked) {
      const result = checkRoleDefinition(next)
      setErrors(result.ok ? {} : result.errors)
    }
  }

  const step = (delta: number) => {
    const current = Number.parseInt(input.weight, 10)
    let next = Number.isNaN(current) ? delta : current + delta
    if (next === 0) next = delta
    change({ weight: String(next) })
  }

  const submit = async (e: React.FormEvent) => {
    e.preventDefault()
    if (busy) return
    setChecked(true)
    const result = checkRoleDefinition(input)
    if (!result.ok) {
      setErrors(result.errors)
      // Move to the first field that needs a change.
      const first = (['name', 'desc', 'weight'] as const).find((key) => result.errors[key])
      if (first) fields.current[first]?.focus()
      return
    }
    setErrors({})
    const saved = await onSubmit(result.value)
    if (saved && clearOnSuccess) {
      setInput(EMPTY)
      setChecked(false)
    }
  }

  return (
    <form onSubmit={submit} noValidate>
      <View as="div" margin="0 0 small">
        <TextInput
          renderLabel={t('roleDefName')}
          value={input.name}
          isRequired
          inputRef={(el) => (fields.current.name = el)}
          onChange={(_e, value) => change({ name: value })}
          messages={errorMessages(errors.name)}
        />
      </View>
      <View as="div" margin="0 0 small">
        <TextArea
          label={t('roleDefDesc')}
          value={input.desc}
          height="5rem"
          resize="vertical"
          textareaRef={(el) => (fields.current.desc = el)}
          onChange={(e) => change({ desc: e.target.value })}
          messages={errorMessages(errors.desc)}
        />
      </View>
      <View as="div" margin="0 0 small" maxWidth="24rem">
        <NumberInput
          renderLabel={t('roleDefWeight')}
          value={input.weight}
          isRequired
          allowStringValue
          inputMode="numeric"
          inputRef={(el) => (fields.current.weight = el)}
          onChange={(_e, value) => change({ weight: value })}
          onIncrement={() => step(1)}
          onDecrement={() => step(-1)}
          messages={errors.weight ? errorMessages(errors.weight) : [{ type: 'hint', text: t('roleDefWeightHint') }]}
        />
      </View>
      <Flex gap="small">
        <Button type="submit" color="primary" interaction={busy ? 'disabled' : 'enabled'}>
          {submitLabel}
        </Button>
        {onCancel && <Button onClick={onCancel}>{t('cancel')}</Button>}
      </Flex>
    </form>
  )
}
