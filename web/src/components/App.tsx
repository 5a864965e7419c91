import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { Heading } from '@instructure/ui-heading'
import { View } from '@instructure/ui-view'
import { Alert } from '@instructure/ui-alerts'
import { ApiClient, errorMessage } from '../api/client'
import { QuarnApi } from '../api/quarn'
import type { Group, LaunchInfo } from '../api/types'
import { t } from '../i18n'
import { AppContext, type AppState } from './AppContext'
import { LoadError, Loading } from './Feedback'
import { GroupList } from './GroupList'
import { parseRoute, routeHref, type Route } from './route'

const GroupPage = lazy(() => import('./GroupPage'))
const LearningMaterial = lazy(() => import('./LearningMaterial'))

type Load<T> = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ok'; value: T }

function useRoute(): Route {
  const [route, setRoute] = useState(() => parseRoute(window.location.hash))
  useEffect(() => {
    const onChange = () => setRoute(parseRoute(window.location.hash))
    window.addEventListener('hashchange', onChange)
    return () => window.removeEventListener('hashchange', onChange)
  }, [])
  return route
}

export function App({ sessionId }: { sessionId: string | null }) {
  const [sessionEnded, setSessionEnded] = useState(!sessionId)
  const api = useMemo(
    () => new QuarnApi(new ApiClient({ sessionId, onSessionEnded: () => setSessionEnded(true) })),
    [sessionId],
  )
  const route = useRoute()
  const [info, setInfo] = useState<Load<LaunchInfo>>({ state: 'loading' })
  const [groups, setGroups] = useState<Load<Group[]>>({ state: 'loading' })
  const startedOnList = useRef(route.page === 'groups' && !/^#\/groups/.test(window.location.hash))

  const load = useCallback(() => {
    if (!sessionId) return
    setInfo({ state: 'loading' })
    setGroups({ state: 'loading' })
    api.launchInfo().then(
      (value) => setInfo({ state: 'ok', value }),
      (err) => setInfo({ state: 'error', message: errorMessage(err) }),
    )
    api.groups().then(
      (value) => setGroups({ state: 'ok', value }),
      (err) => setGroups({ state: 'error', message: errorMessage(err) }),
    )
  }, [api, sessionId])

  useEffect(load, [load])

  // A student with exactly one group goes straight to it, once, when the
  // tool opens on the group list.
  useEffect(() => {
    if (info.state !== 'ok' || groups.state !== 'ok' || !startedOnList.current) return
    startedOnList.current = false
    if (!info.value.is_instructor && groups.value.length === 1 && groups.value[0].id) {
      window.location.replace(routeHref({ page: 'group', id: groups.value[0].id }))
    }
  }, [info, groups])

  const updateGroup = useCallback((id: number, patch: Partial<Group>) => {
    setGroups((old) =>
      old.state === 'ok' ? { state: 'ok', value: old.value.map((g) => (g.id === id ? { ...g, ...patch } : g)) } : old,
    )
  }, [])

  useEffect(() => {
    document.title = t('appTitle')
  }, [])

  let content: React.ReactNode
  if (sessionEnded) {
    content = (
      <div role="alert">
        <Alert variant="warning" margin="medium 0" transition="none">
          {t('sessionEnded')}
        </Alert>
      </div>
    )
  } else if (info.state === 'loading' || groups.state === 'loading') {
    content = <Loading label={t('loadingGroups')} />
  } else if (info.state === 'error' || groups.state === 'error') {
    const message = info.state === 'error' ? info.message : groups.state === 'error' ? groups.message : ''
    content = <LoadError message={message} onRetry={load} />
  } else {
    const state: AppState = { api, info: info.value, groups: groups.value, updateGroup }
    content = (
      <AppContext.Provider value={state}>
        <Nav route={route} />
        <main id="main">
          <Suspense fallback={<Loading label={t('loading')} />}>
            {route.page === 'groups' && <GroupList />}
            {route.page === 'group' && <GroupPage key={route.id} groupId={route.id} />}
            {route.page === 'material' && <LearningMaterial />}
          </Suspense>
        </main>
      </AppContext.Provider>
    )
  }

  return (
    <View as="div" padding="medium large" maxWidth="72rem" margin="0 auto">
      <header>
        <Heading level="h1" margin="0 0 small">
          {t('appTitle')}
        </Heading>
      </header>
      {content}
    </View>
  )
}

function Nav({ route }: { route: Route }) {
  const items: { href: string; label: string; current: boolean }[] = [
    { href: routeHref({ page: 'groups' }), label: t('navGroups'), current: route.page !== 'material' },
    { href: routeHref({ page: 'material' }), label: t('navMaterial'), current: route.page === 'material' },
  ]
  return (
    <nav aria-label={t('navLabel')} className="quarn-nav">
      <ul>
        {items.map((item) => (
          <li key={item.href}>
            <a href={item.href} aria-current={item.current ? 'page' : undefined}>
              {item.label}
            </a>
          </li>
        ))}
      </ul>
    </nav>
  )
}
