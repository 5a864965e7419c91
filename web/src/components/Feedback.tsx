import { Alert } from '@instructure/ui-alerts'
import { Spinner } from '@instructure/ui-spinner'
import { Button } from '@instructure/ui-buttons'
import { View } from '@instructure/ui-view'
import { t } from '../i18n'

export interface Notice {
  kind: 'success' | 'error' | 'info'
  text: string
}

// A success or failure message. Failures are announced at once (role alert),
// successes politely (role status).
export function NoticeView({ notice, onDismiss }: { notice: Notice | null; onDismiss?: () => void }) {
  return (
    <div role={notice?.kind === 'error' ? 'alert' : 'status'}>
      {notice && (
        <Alert
          variant={notice.kind}
          margin="small 0"
          renderCloseButtonLabel={onDismiss ? t('close') : undefined}
          onDismiss={onDismiss}
          transition="none"
        >
          <span style={{ whiteSpace: 'pre-wrap' }}>{notice.text}</span>
        </Alert>
      )}
    </div>
  )
}

export function Loading({ label }: { label: string }) {
  return (
    <View as="div" padding="large" textAlign="center" role="status">
      <Spinner renderTitle={label} size="medium" />
    </View>
  )
}

export function LoadError({ message, onRetry }: { message: string; onRetry?: () => void }) {
  return (
    <div role="alert">
      <Alert variant="error" margin="small 0" transition="none">
        <span style={{ whiteSpace: 'pre-wrap' }}>{message}</span>
      </Alert>
      {onRetry && (
        <Button onClick={onRetry} margin="x-small 0">
          {t('retry')}
        </Button>
      )}
    </div>
  )
}
