import { useState } from 'react'
import { Table } from '@instructure/ui-table'
import { Text } from '@instructure/ui-text'
import { Button, IconButton } from '@instructure/ui-buttons'
import { SimpleSelect } from '@instructure/ui-simple-select'
import { Flex } from '@instructure/ui-flex'
import { Heading } from '@instructure/ui-heading'
import { View } from '@instructure/ui-view'
import { IconXLine } from '@instructure/ui-icons'
import type { Role } from '../../api/types'
import { t } from '../../i18n'
import { NoticeView, type Notice } from '../Feedback'
import { useGroup } from './GroupContext'
import { Section } from './Section'

export function MembersSection() {
  const { api, info, group, groupId, isLeader, data, busy, run, reload, userName } = useGroup()
  const [notice, setNotice] = useState<Notice | null>(null)
  const [member, setMember] = useState('')
  const [definition, setDefinition] = useState('')
  const definitions = new Map(data.roleDefinitions.map((d) => [d.id, d]))
  const roleName = (role: Role) => definitions.get(role.role_definition_id)?.name || t('unknownRole')
  const interaction = busy ? 'disabled' : 'enabled'
  // The choices fall back to the first member and role when nothing (or
  // something no longer listed) is chosen.
  const memberValue = data.users.some((u) => String(u.id) === member) ? member : String(data.users[0]?.id ?? '')
  const definitionValue = data.roleDefinitions.some((d) => String(d.id) === definition)
    ? definition
    : String(data.roleDefinitions[0]?.id ?? '')

  const remove = (role: Role, memberName: string) =>
    run(async () => {
      await api.removeRole(groupId, role.id ?? 0)
      await reload('roles')
      return t('roleRemoved', { role: roleName(role), member: memberName })
    }, setNotice)

  const assign = () =>
    run(async () => {
      const userId = Number(memberValue)
      const defId = Number(definitionValue)
      if (!memberValue || !definitionValue) throw new Error(t('assignMissing'))
      const name = userName(userId)
      const defName = definitions.get(defId)?.name ?? ''
      if (data.roles.some((r) => r.user_id === userId && r.role_definition_id === defId)) {
        throw new Error(t('assignDuplicate', { member: name, role: defName }))
      }
      await api.assignRole(groupId, userId, defId)
      await reload('roles')
      return t('roleAssigned', { member: name, role: defName })
    }, setNotice)

  // Roles of users who are no longer listed as members are still shown so the
  // leader can remove them.
  const memberIds = new Set(data.users.map((u) => u.id))
  const others = [...new Set(data.roles.map((r) => r.user_id ?? 0))].filter((id) => !memberIds.has(id))
  const rows = [...data.users.map((u) => ({ id: u.id, name: u.name })), ...others.map((id) => ({ id, name: userName(id) }))]

  return (
    <Section id="members" title={t('membersHeading')}>
      {rows.length === 0 ? (
        <Text as="p">{t('membersNone')}</Text>
      ) : (
        <Table caption={t('membersCaption', { group: group.name ?? '' })}>
          <Table.Head>
            <Table.Row>
              <Table.ColHeader id="member-name">{t('membersColName')}</Table.ColHeader>
              <Table.ColHeader id="member-roles">{t('membersColRoles')}</Table.ColHeader>
            </Table.Row>
          </Table.Head>
          <Table.Body>
            {rows.map((row) => {
              const roles = data.roles.filter((r) => r.user_id === row.id)
              const tags = [
                row.id === group.group_leader_id ? t('memberLeaderTag') : null,
                row.id === info.user_id ? t('memberYouTag') : null,
              ].filter(Boolean)
              return (
                <Table.Row key={row.id}>
                  <Table.RowHeader>
                    {row.name}
                    {tags.length > 0 && (
                      <Text color="secondary" size="small">
                        {' '}
                        {t('memberTags', { tags: tags.join(t('listSeparator')) })}
                      </Text>
                    )}
                  </Table.RowHeader>
                  <Table.Cell>
                    {roles.length === 0 ? (
                      <Text color="secondary">{t('noRoles')}</Text>
                    ) : (
                      <ul className="quarn-roles">
                        {roles.map((role) => (
                          <li key={role.id}>
                            <span>{roleName(role)}</span>
                            {isLeader && (
                              <IconButton
                                size="small"
                                withBackground={false}
                                withBorder={false}
                                renderIcon={<IconXLine />}
                                screenReaderLabel={t('removeRole', { role: roleName(role), member: row.name })}
                                interaction={interaction}
                                onClick={() => remove(role, row.name)}
                              />
                            )}
                          </li>
                        ))}
                      </ul>
                    )}
                  </Table.Cell>
                </Table.Row>
              )
            })}
          </Table.Body>
        </Table>
      )}

      {isLeader && data.users.length > 0 && (
        <View as="div" margin="medium 0 0">
          <Heading level="h4" margin="0 0 small">
            {t('assignHeading')}
          </Heading>
          {data.roleDefinitions.length === 0 ? (
            <Text as="p" color="secondary">
              {t('assignNeedDefinitions')}
            </Text>
          ) : (
            <form
              onSubmit={(e) => {
                e.preventDefault()
                assign()
              }}
            >
              <Flex gap="small" wrap="wrap" alignItems="end">
                <Flex.Item>
                  <SimpleSelect
                    renderLabel={t('assignMember')}
                    value={memberValue}
                    width="16rem"
                    onChange={(_e, { value }) => setMember(String(value ?? ''))}
                  >
                    {data.users.map((u) => (
                      <SimpleSelect.Option key={u.id} id={`assign-member-${u.id}`} value={String(u.id)}>
                        {u.name}
                      </SimpleSelect.Option>
                    ))}
                  </SimpleSelect>
                </Flex.Item>
                <Flex.Item>
                  <SimpleSelect
                    renderLabel={t('assignRole')}
                    value={definitionValue}
                    width="16rem"
                    onChange={(_e, { value }) => setDefinition(String(value ?? ''))}
                  >
                    {data.roleDefinitions.map((d) => (
                      <SimpleSelect.Option key={d.id} id={`assign-role-${d.id}`} value={String(d.id)}>
                        {d.name ?? ''}
                      </SimpleSelect.Option>
                    ))}
                  </SimpleSelect>
                </Flex.Item>
                <Flex.Item>
                  <Button type="submit" color="primary" interaction={interaction}>
                    {t('assignButton')}
                  </Button>
                </Flex.Item>
              </Flex>
            </form>
          )}
        </View>
      )}
      <NoticeView notice={notice} onDismiss={() => setNotice(null)} />
    </Section>
  )
}
