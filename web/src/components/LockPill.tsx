import { Pill } from '@instructure/ui-pill'
import { t } from '../i18n'

export function LockPill({ locked }: { locked: boolean }) {
  return <Pill color={locked ? 'success' : 'info'}>{locked ? t('locked') : t('unlocked')}</Pill>
}
