import { useMemo, useState } from 'react'
import { Heading } from '@instructure/ui-heading'
import { TextInput } from '@instructure/ui-text-input'
import { Table } from '@instructure/ui-table'
import { Link } from '@instructure/ui-link'
import { Text } from '@instructure/ui-text'
import { View } from '@instructure/ui-view'
import { matchesFilter } from '../lib/groups'
import { t } from '../i18n'
import { useApp } from './AppContext'
import { LockPill } from './LockPill'
import { routeHref } from './route'

export function GroupList() {
  const { info, groups } = useApp()
  const [filter, setFilter] = useState('')
  const shown = useMemo(() => groups.filter((g) => matchesFilter(g, filter)), [groups, filter])
  const instructor = info.is_instructor

  return (
    <View as="section" aria-labelledby="groups-heading">
      <Heading level="h2" id="groups-heading" margin="0 0 small">
        {instructor ? t('groupsHeadingAll') : t('groupsHeading')}
      </Heading>
      {instructor && groups.length > 0 && (
        <View as="div" margin="0 0 medium" maxWidth="28rem">
          <TextInput
            renderLabel={t('groupsFilterLabel')}
            placeholder={t('groupsFilterPlaceholder')}
            type="search"
            value={filter}
            onChange={(_e, value) => setFilter(value)}
          />
        </View>
      )}
      {groups.length === 0 ? (
        <Text as="p">{instructor ? t('groupsNoneInstructor') : t('groupsNone')}</Text>
      ) : shown.length === 0 ? (
        <p role="status">
          <Text>{t('groupsNoMatch', { filter: filter.trim() })}</Text>
        </p>
      ) : (
        <>
          {instructor && (
            <p role="status" style={{ margin: '0 0 0.5rem' }}>
              <Text size="small" color="secondary">
                {t('groupsCount', { shown: shown.length, total: groups.length })}
              </Text>
            </p>
          )}
          <Table caption={filter.trim() ? t('groupsCaptionFiltered', { filter: filter.trim() }) : t('groupsCaption')} hover>
            <Table.Head>
              <Table.Row>
                <Table.ColHeader id="group-name">{t('groupsColName')}</Table.ColHeader>
                <Table.ColHeader id="group-leader">{t('groupsColLeader')}</Table.ColHeader>
                <Table.ColHeader id="group-state">{t('groupsColState')}</Table.ColHeader>
              </Table.Row>
            </Table.Head>
            <Table.Body>
              {shown.map((group) => (
                <Table.Row key={group.id}>
                  <Table.RowHeader>
                    <Link href={routeHref({ page: 'group', id: group.id ?? 0 })} isWithinText={false}>
                      {group.name || t('unnamedGroup', { id: group.id ?? 0 })}
                    </Link>
                  </Table.RowHeader>
                  <Table.Cell>{group.group_leader_name || <Text color="secondary">{t('noLeader')}</Text>}</Table.Cell>
                  <Table.Cell>
                    <LockPill locked={!!group.locked} />
                  </Table.Cell>
                </Table.Row>
              ))}
            </Table.Body>
          </Table>
        </>
      )}
    </View>
  )
}
