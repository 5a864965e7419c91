import { useState } from 'react'
import { Table } from '@instructure/ui-table'
import { Text } from '@instructure/ui-text'
import { Button } from '@instructure/ui-buttons'
import { CloseButton } from '@instructure/ui-buttons'
import { Heading } from '@instructure/ui-heading'
import { Modal } from '@instructure/ui-modal'
import { View } from '@instructure/ui-view'
import { Flex } from '@instructure/ui-flex'
import type { RoleDefinition } from '../../api/types'
import { t } from '../../i18n'
import { ConfirmModal } from '../ConfirmModal'
import { NoticeView, type Notice } from '../Feedback'
import { useGroup } from './GroupContext'
import { RoleDefinitionForm } from './RoleDefinitionForm'
import { Section } from './Section'

export function RoleDefinitionsSection() {
  const { api, group, groupId, isLeader, data, busy, run, reload } = useGroup()
  const [notice, setNotice] = useState<Notice | null>(null)
  const [editing, setEditing] = useState<RoleDefinition | null>(null)
  const [editNotice, setEditNotice] = useState<Notice | null>(null)
  const [deleting, setDeleting] = useState<RoleDefinition | null>(null)
  const interaction = busy ? 'disabled' : 'enabled'
  const assignmentsOf = (def: RoleDefinition) => data.roles.filter((r) => r.role_definition_id === def.id)

  const remove = (def: RoleDefinition) => {
    setDeleting(null)
    return run(async () => {
      // Assignments of the definition go first so that no member keeps a
      // role that no longer exists.
      for (const role of assignmentsOf(def)) {
        await api.removeRole(groupId, role.id ?? 0)
      }
      await api.deleteRoleDefinition(groupId, def.id ?? 0)
      await reload('roles', 'roleDefinitions')
      return t('roleDefDeleted', { name: def.name ?? '' })
    }, setNotice).then((ok) => {
      // A partial failure leaves some assignments removed: show what is stored.
      if (!ok) reload('roles', 'roleDefinitions').catch(() => undefined)
      return ok
    })
  }

  return (
    <Section id="roledefs" title={t('roleDefsHeading')}>
      {data.roleDefinitions.length === 0 ? (
        <Text as="p">{t('roleDefsNone')}</Text>
      ) : (
        <Table caption={t('roleDefsCaption', { group: group.name ?? '' })}>
          <Table.Head>
            <Table.Row>
              <Table.ColHeader id="roledef-name">{t('roleDefsColName')}</Table.ColHeader>
              <Table.ColHeader id="roledef-desc">{t('roleDefsColDesc')}</Table.ColHeader>
              <Table.ColHeader id="roledef-weight">{t('roleDefsColWeight')}</Table.ColHeader>
              {isLeader && <Table.ColHeader id="roledef-actions">{t('roleDefsColActions')}</Table.ColHeader>}
            </Table.Row>
          </Table.Head>
          <Table.Body>
            {data.roleDefinitions.map((def) => (
              <Table.Row key={def.id}>
                <Table.RowHeader>{def.name}</Table.RowHeader>
                <Table.Cell>
                  <span style={{ whiteSpace: 'pre-wrap' }}>{def.desc ?? ''}</span>
                </Table.Cell>
                <Table.Cell>{def.weight ?? ''}</Table.Cell>
                {isLeader && (
                  <Table.Cell>
                    <Flex gap="x-small" wrap="wrap">
                      <Button
                        size="small"
                        aria-label={t('roleDefEdit', { name: def.name ?? '' })}
                        interaction={interaction}
                        onClick={() => {
                          setEditNotice(null)
                          setEditing(def)
                        }}
                      >
                        {t('edit')}
                      </Button>
                      <Button
                        size="small"
                        color="danger"
                        withBackground={false}
                        aria-label={t('roleDefDelete', { name: def.name ?? '' })}
                        interaction={interaction}
                        onClick={() => setDeleting(def)}
                      >
                        {t('delete')}
                      </Button>
                    </Flex>
                  </Table.Cell>
                )}
              </Table.Row>
            ))}
          </Table.Body>
        </Table>
      )}
      <NoticeView notice={notice} onDismiss={() => setNotice(null)} />

      {isLeader && (
        <View as="div" margin="medium 0 0" maxWidth="36rem">
          <Heading level="h4" margin="0 0 small">
            {t('roleDefAddHeading')}
          </Heading>
          <RoleDefinitionForm
            submitLabel={t('roleDefAdd')}
            busy={busy}
            clearOnSuccess
            onSubmit={(value) =>
              run(async () => {
                await api.addRoleDefinition(groupId, value)
                await reload('roleDefinitions')
                return t('roleDefAdded', { name: value.name })
              }, setNotice)
            }
          />
        </View>
      )}

      <Modal
        open={editing !== null}
        onDismiss={() => setEditing(null)}
        size="medium"
        label={t('roleDefEditTitle', { name: editing?.name ?? '' })}
        shouldCloseOnDocumentClick={false}
      >
        <Modal.Header>
          <CloseButton placement="end" offset="small" onClick={() => setEditing(null)} screenReaderLabel={t('close')} />
          <Heading level="h2">{t('roleDefEditTitle', { name: editing?.name ?? '' })}</Heading>
        </Modal.Header>
        <Modal.Body>
          {editing && (
            <RoleDefinitionForm
              initial={{ name: editing.name ?? '', desc: editing.desc ?? '', weight: String(editing.weight ?? '') }}
              submitLabel={t('roleDefSave')}
              busy={busy}
              onCancel={() => setEditing(null)}
              onSubmit={async (value) => {
                const id = editing.id ?? 0
                const ok = await run(async () => {
                  await api.updateRoleDefinition(groupId, id, value)
                  await reload('roleDefinitions')
                  return t('roleDefSaved', { name: value.name })
                }, (n) => (n?.kind === 'error' ? setEditNotice(n) : setNotice(n)))
                if (ok) setEditing(null)
                return ok
              }}
            />
          )}
          <NoticeView notice={editNotice} onDismiss={() => setEditNotice(null)} />
        </Modal.Body>
      </Modal>

      <ConfirmModal
        open={deleting !== null}
        title={t('roleDefDeleteTitle', { name: deleting?.name ?? '' })}
        text={
          deleting && assignmentsOf(deleting).length > 0
            ? t('roleDefDeleteTextAssigned', { count: assignmentsOf(deleting).length })
            : t('roleDefDeleteText')
        }
        confirmLabel={t('confirmDelete')}
        danger
        busy={busy}
        onConfirm={() => deleting && remove(deleting)}
        onCancel={() => setDeleting(null)}
      />
    </Section>
  )
}
