import { useState } from 'react'
import { Heading } from '@instructure/ui-heading'
import { Text } from '@instructure/ui-text'
import { Button } from '@instructure/ui-buttons'
import { Flex } from '@instructure/ui-flex'
import { View } from '@instructure/ui-view'
import { IconLockLine, IconUnlockLine } from '@instructure/ui-icons'
import { t } from '../../i18n'
import { useApp } from '../AppContext'
import { ConfirmModal } from '../ConfirmModal'
import { NoticeView, type Notice } from '../Feedback'
import { LockPill } from '../LockPill'
import { useGroup } from './GroupContext'

export function GroupHeader() {
  const { updateGroup } = useApp()
  const { api, group, groupId, isLeader, busy, run, reload } = useGroup()
  const [notice, setNotice] = useState<Notice | null>(null)
  const [confirmUnlock, setConfirmUnlock] = useState(false)
  const locked = !!group.locked

  const setLocked = async (value: boolean) => {
    setConfirmUnlock(false)
    await run(async () => {
      await api.setLocked(groupId, value)
      updateGroup(groupId, { locked: value })
      await reload('approvals', 'verifications')
      return value ? t('lockedDone') : t('unlockedDone')
    }, setNotice)
  }

  return (
    <View as="div" margin="0 0 small">
      <Flex gap="small" wrap="wrap" alignItems="center">
        <Flex.Item shouldShrink>
          <Heading level="h2">{group.name || t('unnamedGroup', { id: groupId })}</Heading>
        </Flex.Item>
        <Flex.Item>
          <LockPill locked={locked} />
        </Flex.Item>
      </Flex>
      <Text as="p">
        {group.group_leader_name ? t('leaderLine', { name: group.group_leader_name }) : t('noLeader')}
        {isLeader && (
          <>
            {t('separator')}
            <strong>{t('youAreLeader')}</strong>
          </>
        )}
      </Text>
      <Text as="p" color="secondary">
        {locked ? t('lockedExplanation') : t('unlockedExplanation')}
      </Text>
      {isLeader && (
        <Button
          renderIcon={locked ? <IconUnlockLine /> : <IconLockLine />}
          color={locked ? 'secondary' : 'primary'}
          interaction={busy ? 'disabled' : 'enabled'}
          onClick={() => (locked ? setConfirmUnlock(true) : setLocked(true))}
        >
          {locked ? t('unlockGroup') : t('lockGroup')}
        </Button>
      )}
      <NoticeView notice={notice} onDismiss={() => setNotice(null)} />
      <ConfirmModal
        open={confirmUnlock}
        title={t('unlockConfirmTitle')}
        text={t('unlockConfirmText')}
        confirmLabel={t('unlockGroup')}
        danger
        busy={busy}
        onConfirm={() => setLocked(false)}
        onCancel={() => setConfirmUnlock(false)}
      />
    </View>
  )
}
