import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { Link } from '@instructure/ui-link'
import { View } from '@instructure/ui-view'
import { IconArrowOpenStartLine } from '@instructure/ui-icons'
import { errorMessage } from '../api/client'
import { t } from '../i18n'
import { useApp } from './AppContext'
import { LoadError, Loading, type Notice } from './Feedback'
import { routeHref } from './route'
import { GroupContext, type GroupData, type GroupPart, type GroupState } from './group/GroupContext'
import { GroupHeader } from './group/GroupHeader'
import { MembersSection } from './group/MembersSection'
import { ContractSection } from './group/ContractSection'
import { ApprovalsSection } from './group/ApprovalsSection'
import { RoleDefinitionsSection } from './group/RoleDefinitionsSection'

type Load = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ok'; data: GroupData }

export default function GroupPage({ groupId }: { groupId: number }) {
  const { api, info, groups } = useApp()
  const group = groups.find((g) => g.id === groupId)
  const [load, setLoad] = useState<Load>({ state: 'loading' })
  const [busy, setBusy] = useState(false)
  const busyRef = useRef(false)

  const fetchers = useMemo<{ [K in GroupPart]: () => Promise<GroupData[K]> }>(
    () => ({
      users: () => api.groupUsers(groupId),
      roles: () => api.roles(groupId),
      roleDefinitions: () => api.roleDefinitions(groupId),
      contract: () => api.contract(groupId),
      approvals: () => api.approvals(groupId),
      verifications: () => api.verifications(groupId),
    }),
    [api, groupId],
  )

  const loadAll = useCallback(() => {
    let cancelled = false
    setLoad({ state: 'loading' })
    Promise.all([
      fetchers.users(),
      fetchers.roles(),
      fetchers.roleDefinitions(),
      fetchers.contract(),
      fetchers.approvals(),
      fetchers.verifications(),
    ]).then(
      ([users, roles, roleDefinitions, contract, approvals, verifications]) => {
        if (!cancelled) {
          setLoad({ state: 'ok', data: { users, roles, roleDefinitions, contract, approvals, verifications } })
        }
      },
      (err) => {
        if (!cancelled) setLoad({ state: 'error', message: errorMessage(err) })
      },
    )
    return () => {
      cancelled = true
    }
  }, [fetchers])

  useEffect(() => (group ? loadAll() : undefined), [group?.id, loadAll]) // eslint-disable-line react-hooks/exhaustive-deps

  const reload = useCallback(
    async (...parts: GroupPart[]) => {
      const values = await Promise.all(parts.map((part) => fetchers[part]()))
      setLoad((old) => {
        if (old.state !== 'ok') return old
        const data = { ...old.data }
        parts.forEach((part, i) => {
          ;(data as Record<GroupPart, unknown>)[part] = values[i]
        })
        return { state: 'ok', data }
      })
    },
    [fetchers],
  )

  const run = useCallback(
    async (action: () => Promise<string | undefined>, setNotice: (notice: Notice | null) => void) => {
      if (busyRef.current) return false
      busyRef.current = true
      setBusy(true)
      setNotice(null)
      try {
        const text = await action()
        if (text) setNotice({ kind: 'success', text })
        return true
      } catch (err) {
        setNotice({ kind: 'error', text: errorMessage(err) })
        return false
      } finally {
        busyRef.current = false
        setBusy(false)
      }
    },
    [],
  )

  const back = (
    <View as="div" margin="0 0 small">
      <Link href={routeHref({ page: 'groups' })} renderIcon={<IconArrowOpenStartLine />} isWithinText={false}>
        {t('backToGroups')}
      </Link>
    </View>
  )

  if (!group) {
    return (
      <>
        {back}
        <LoadError message={t('groupNotFound')} />
      </>
    )
  }
  if (load.state === 'loading') {
    return (
      <>
        {back}
        <Loading label={t('loadingGroup')} />
      </>
    )
  }
  if (load.state === 'error') {
    return (
      <>
        {back}
        <LoadError message={load.message} onRetry={loadAll} />
      </>
    )
  }

  const data = load.data
  const names = new Map(data.users.map((u) => [u.id, u.name]))
  const state: GroupState = {
    api,
    info,
    group,
    groupId,
    isLeader: info.user_id !== 0 && group.group_leader_id === info.user_id,
    data,
    busy,
    run,
    reload,
    userName: (id) =>
      (id !== undefined && names.get(id)) ||
      (id !== undefined && id === group.group_leader_id && group.group_leader_name) ||
      t('unknownUser', { id: id ?? 0 }),
  }

  return (
    <GroupContext.Provider value={state}>
      {back}
      <GroupHeader />
      <MembersSection />
      <ContractSection />
      <ApprovalsSection />
      <RoleDefinitionsSection />
    </GroupContext.Provider>
  )
}
