import { createContext, useContext } from 'react'
import type { QuarnApi } from '../api/quarn'
import type { Group, LaunchInfo } from '../api/types'

export interface AppState {
  api: QuarnApi
  info: LaunchInfo
  groups: Group[]
  // Replaces fields of one group in the list, e.g. after a lock change.
  updateGroup(id: number, patch: Partial<Group>): void
}

export const AppContext = createContext<AppState | null>(null)

export function useApp(): AppState {
  const state = useContext(AppContext)
  if (!state) throw new Error('useApp outside AppContext')
  return state
}
