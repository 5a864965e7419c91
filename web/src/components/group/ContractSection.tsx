import { useEffect, useState } from 'react'
import { TextArea } from '@instructure/ui-text-area'
import { Button } from '@instructure/ui-buttons'
import { Text } from '@instructure/ui-text'
import { View } from '@instructure/ui-view'
import { Flex } from '@instructure/ui-flex'
import { t } from '../../i18n'
import { ConfirmModal } from '../ConfirmModal'
import { NoticeView, type Notice } from '../Feedback'
import { useGroup } from './GroupContext'
import { Section } from './Section'

export function ContractSection() {
  const { api, groupId, group, isLeader, data, busy, run, reload } = useGroup()
  const saved = data.contract?.body ?? ''
  const [draft, setDraft] = useState(saved)
  const [notice, setNotice] = useState<Notice | null>(null)
  const [pendingStandard, setPendingStandard] = useState<string | null>(null)
  const [confirmDelete, setConfirmDelete] = useState(false)
  const dirty = draft !== saved
  const editable = isLeader && !group.locked

  // Show the stored text whenever it changes (after a save, delete or reload).
  useEffect(() => setDraft(saved), [saved])

  // Warn before the page is left with unsaved changes.
  useEffect(() => {
    if (!dirty) return
    const warn = (e: BeforeUnloadEvent) => {
      e.preventDefault()
      e.returnValue = ''
    }
    window.addEventListener('beforeunload', warn)
    return () => window.removeEventListener('beforeunload', warn)
  }, [dirty])

  const useStandard = () =>
    run(async () => {
      const standard = await api.standardContract()
      if (!standard) {
        setNotice({ kind: 'info', text: t('contractNoStandard') })
        return undefined
      }
      const text = standard.body ?? ''
      if (draft.trim() !== '' && draft !== text) {
        setPendingStandard(text)
        return undefined
      }
      setDraft(text)
      return t('contractStandardLoaded')
    }, setNotice)

  const save = () =>
    run(async () => {
      await api.saveContract(groupId, draft)
      await reload('contract')
      return t('contractSaved')
    }, setNotice)

  const remove = () => {
    setConfirmDelete(false)
    return run(async () => {
      await api.deleteContract(groupId)
      await reload('contract')
      return t('contractDeleted')
    }, setNotice)
  }

  const interaction = busy ? 'disabled' : 'enabled'

  return (
    <Section id="contract" title={t('contractHeading')}>
      {editable ? (
        <>
          <TextArea
            label={t('contractLabel')}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            height="16rem"
            maxHeight="40rem"
            resize="vertical"
            autoGrow
            disabled={busy}
            messages={dirty ? [{ type: 'hint', text: t('contractUnsaved') }] : []}
          />
          <Flex gap="small" wrap="wrap" margin="small 0 0">
            <Button color="primary" interaction={busy || !dirty ? 'disabled' : 'enabled'} onClick={save}>
              {t('contractSave')}
            </Button>
            <Button interaction={interaction} onClick={useStandard}>
              {t('contractUseStandard')}
            </Button>
            {dirty && (
              <Button interaction={interaction} onClick={() => setDraft(saved)}>
                {t('contractRevert')}
              </Button>
            )}
            {data.contract !== null && (
              <Button color="danger" withBackground={false} interaction={interaction} onClick={() => setConfirmDelete(true)}>
                {t('contractDelete')}
              </Button>
            )}
          </Flex>
        </>
      ) : (
        <>
          {data.contract === null ? (
            <Text as="p">{t('contractNone')}</Text>
          ) : saved === '' ? (
            <Text as="p">{t('contractEmpty')}</Text>
          ) : (
            <View as="div" padding="small" background="secondary" borderRadius="medium">
              <div className="quarn-contract" aria-label={t('contractLabel')} role="document">
                {saved}
              </div>
            </View>
          )}
          {isLeader && group.locked && (
            <Text as="p" color="secondary">
              {t('contractLockedHint')}
            </Text>
          )}
        </>
      )}
      <NoticeView notice={notice} onDismiss={() => setNotice(null)} />
      <ConfirmModal
        open={pendingStandard !== null}
        title={t('contractReplaceTitle')}
        text={t('contractReplaceText')}
        confirmLabel={t('contractReplaceConfirm')}
        onConfirm={() => {
          setDraft(pendingStandard ?? '')
          setPendingStandard(null)
          setNotice({ kind: 'success', text: t('contractStandardLoaded') })
        }}
        onCancel={() => setPendingStandard(null)}
      />
      <ConfirmModal
        open={confirmDelete}
        title={t('contractDeleteTitle')}
        text={t('contractDeleteText')}
        confirmLabel={t('confirmDelete')}
        danger
        busy={busy}
        onConfirm={remove}
        onCancel={() => setConfirmDelete(false)}
      />
    </Section>
  )
}
