import { Modal } from '@instructure/ui-modal'
import { Heading } from '@instructure/ui-heading'
import { Text } from '@instructure/ui-text'
import { Button, CloseButton } from '@instructure/ui-buttons'
import { t } from '../i18n'

export interface ConfirmModalProps {
  open: boolean
  title: string
  text: string
  confirmLabel: string
  danger?: boolean
  busy?: boolean
  onConfirm(): void
  onCancel(): void
}

// Asks before a change that cannot be undone.
export function ConfirmModal(props: ConfirmModalProps) {
  return (
    <Modal open={props.open} onDismiss={props.onCancel} size="small" label={props.title} shouldCloseOnDocumentClick={false}>
      <Modal.Header>
        <CloseButton placement="end" offset="small" onClick={props.onCancel} screenReaderLabel={t('close')} />
        <Heading level="h2">{props.title}</Heading>
      </Modal.Header>
      <Modal.Body>
        <Text as="p">{props.text}</Text>
      </Modal.Body>
      <Modal.Footer>
        <Button onClick={props.onCancel} margin="0 x-small 0 0">
          {t('cancel')}
        </Button>
        <Button
          color={props.danger ? 'danger' : 'primary'}
          onClick={props.onConfirm}
          interaction={props.busy ? 'disabled' : 'enabled'}
        >
          {props.confirmLabel}
        </Button>
      </Modal.Footer>
    </Modal>
  )
}
