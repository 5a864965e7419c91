import { createContext, useContext } from 'react'
import type { QuarnApi } from '../../api/quarn'
import type {
  Approval,
  Contract,
  Group,
  LaunchInfo,
  Role,
  RoleDefinition,
  User,
  Verification,
} from '../../api/types'
import type { Notice } from '../Feedback'

export interface GroupData {
  users: User[]
  roles: Role[]
  roleDefinitions: RoleDefinition[]
  contract: Contract | null // null: the group has no contract
  approvals: Approval[]
  verifications: Verification[]
}

export type GroupPart = keyof GroupData

export interface GroupState {
  api: QuarnApi
  info: LaunchInfo
  group: Group
  groupId: number
  isLeader: boolean
  data: GroupData
  // True while any change of this group is under way; every action is then disabled.
  busy: boolean
  // Runs one change: disables all actions meanwhile, shows its success text or
  // the service's reason through setNotice, and tells whether it succeeded.
  run(action: () => Promise<string | undefined>, setNotice: (notice: Notice | null) => void): Promise<boolean>
  reload(...parts: GroupPart[]): Promise<void>
  userName(userId: number | undefined): string
}

export const GroupContext = createContext<GroupState | null>(null)

export function useGroup(): GroupState {
  const state = useContext(GroupContext)
  if (!state) throw new Error('useGroup outside GroupContext')
  return state
}
