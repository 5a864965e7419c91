import { useState } from 'react'
import { Table } from '@instructure/ui-table'
import { Button } from '@instructure/ui-buttons'
import { Text } from '@instructure/ui-text'
import { View } from '@instructure/ui-view'
import { IconCheckMarkLine } from '@instructure/ui-icons'
import { formatDate } from '../../lib/format'
import { latestByUser } from '../../lib/groups'
import { t } from '../../i18n'
import { NoticeView, type Notice } from '../Feedback'
import { useGroup } from './GroupContext'
import { Section } from './Section'

export function ApprovalsSection() {
  const { api, info, group, groupId, data, busy, run, reload, userName } = useGroup()
  const [notice, setNotice] = useState<Notice | null>(null)
  const me = info.user_id
  const approvals = latestByUser(data.approvals, (a) => a.approve_date)
  const isMember = data.users.some((u) => u.id === me)
  const locked = !!group.locked
  const hasContract = data.contract !== null

  // Every member, then anybody else who approved.
  const rows: { id: number; name: string; date?: string }[] = data.users.map((u) => ({
    id: u.id,
    name: u.name,
    date: approvals.get(u.id),
  }))
  for (const [id, date] of approvals) {
    if (!data.users.some((u) => u.id === id)) rows.push({ id, name: userName(id), date })
  }

  const approveBlocked = !hasContract ? t('approveNeedsContract') : !locked ? t('approveNeedsLock') : null
  const canApprove = isMember && !approvals.has(me)
  const canVerify = info.is_instructor && !data.verifications.some((v) => v.user_id === me)

  const approve = () =>
    run(async () => {
      await api.approve(groupId, me)
      await reload('approvals')
      return t('approved')
    }, setNotice)

  const verify = () =>
    run(async () => {
      await api.verify(groupId, me)
      await reload('verifications')
      return t('verified')
    }, setNotice)

  return (
    <Section id="approvals" title={t('approvalsHeading')}>
      {canApprove && (
        <View as="div" margin="0 0 small">
          <Button
            color="primary"
            renderIcon={<IconCheckMarkLine />}
            interaction={busy || approveBlocked ? 'disabled' : 'enabled'}
            onClick={approve}
            aria-describedby={approveBlocked ? 'approve-blocked' : undefined}
          >
            {t('approve')}
          </Button>
          {approveBlocked && (
            <Text as="p" color="secondary" size="small">
              <span id="approve-blocked">{approveBlocked}</span>
            </Text>
          )}
        </View>
      )}
      {rows.length === 0 ? (
        <Text as="p">{t('approvalsNone')}</Text>
      ) : (
        <Table caption={t('approvalsCaption')} margin="0 0 medium">
          <Table.Head>
            <Table.Row>
              <Table.ColHeader id="approval-member">{t('approvalsColMember')}</Table.ColHeader>
              <Table.ColHeader id="approval-date">{t('approvalsColDate')}</Table.ColHeader>
            </Table.Row>
          </Table.Head>
          <Table.Body>
            {rows.map((row) => (
              <Table.Row key={row.id}>
                <Table.RowHeader>{row.name}</Table.RowHeader>
                <Table.Cell>
                  {row.date ? formatDate(row.date) : <Text color="secondary">{t('notApproved')}</Text>}
                </Table.Cell>
              </Table.Row>
            ))}
          </Table.Body>
        </Table>
      )}

      {canVerify && (
        <View as="div" margin="0 0 small">
          <Button
            color="primary"
            renderIcon={<IconCheckMarkLine />}
            interaction={busy || !locked ? 'disabled' : 'enabled'}
            onClick={verify}
            aria-describedby={!locked ? 'verify-blocked' : undefined}
          >
            {t('verify')}
          </Button>
          {!locked && (
            <Text as="p" color="secondary" size="small">
              <span id="verify-blocked">{t('verifyNeedsLock')}</span>
            </Text>
          )}
        </View>
      )}
      {data.verifications.length === 0 ? (
        <Text as="p">{t('verificationsNone')}</Text>
      ) : (
        <Table caption={t('verificationsCaption')}>
          <Table.Head>
            <Table.Row>
              <Table.ColHeader id="verification-teacher">{t('verificationsColTeacher')}</Table.ColHeader>
              <Table.ColHeader id="verification-date">{t('verificationsColDate')}</Table.ColHeader>
            </Table.Row>
          </Table.Head>
          <Table.Body>
            {data.verifications.map((v, i) => (
              <Table.Row key={`${v.user_id}-${i}`}>
                <Table.RowHeader>{v.user_name || userName(v.user_id)}</Table.RowHeader>
                <Table.Cell>{formatDate(v.verify_date)}</Table.Cell>
              </Table.Row>
            ))}
          </Table.Body>
        </Table>
      )}
      <NoticeView notice={notice} onDismiss={() => setNotice(null)} />
    </Section>
  )
}
