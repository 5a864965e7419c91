import { ApiClient, ApiError } from './client'
import type {
  Approval,
  Contract,
  EducationalResourceModule,
  Group,
  LaunchInfo,
  Role,
  RoleDefinition,
  User,
  Verification,
} from './types'

// The routes of the service's JSON API, one function each.
export class QuarnApi {
  constructor(readonly client: ApiClient) {}

  private async get<T>(path: string): Promise<T | null> {
    return (await this.client.request<T>('GET', path)).data
  }

  private async list<T>(path: string): Promise<T[]> {
    const data = await this.get<T[]>(path)
    if (data === null) return []
    if (!Array.isArray(data)) throw new ApiError('badReply', 200, 'expected a list')
    return data
  }

  private async object<T>(method: string, path: string, body?: unknown): Promise<T> {
    const reply = await this.client.request<T>(method, path, body)
    if (reply.data === null || typeof reply.data !== 'object') {
      throw new ApiError('badReply', reply.status, 'expected an object')
    }
    return reply.data
  }

  launchInfo(): Promise<LaunchInfo> {
    return this.object<LaunchInfo>('GET', '/ltiinfo')
  }

  groups(): Promise<Group[]> {
    return this.list<Group>('/groups')
  }

  groupUsers(groupId: number): Promise<User[]> {
    return this.list<User>(`${groupPath(groupId)}/users`)
  }

  // null when the group has no contract (204).
  async contract(groupId: number): Promise<Contract | null> {
    const reply = await this.client.request<Contract>('GET', `${groupPath(groupId)}/contract`)
    if (reply.status === 204) return null
    return reply.data ?? {}
  }

  // null when no standard contract exists (404).
  async standardContract(): Promise<Contract | null> {
    try {
      return await this.object<Contract>('GET', '/groups/standardContract')
    } catch (err) {
      if (err instanceof ApiError && err.kind === 'http' && err.status === 404) return null
      throw err
    }
  }

  async saveContract(groupId: number, body: string): Promise<void> {
    await this.client.request('PUT', `${groupPath(groupId)}/contract`, { body })
  }

  async deleteContract(groupId: number): Promise<void> {
    await this.client.request('DELETE', `${groupPath(groupId)}/contract`)
  }

  async setLocked(groupId: number, locked: boolean): Promise<void> {
    await this.client.request('PUT', `${groupPath(groupId)}/locked`, locked)
  }

  approvals(groupId: number): Promise<Approval[]> {
    return this.list<Approval>(`${groupPath(groupId)}/approvals`)
  }

  approve(groupId: number, userId: number): Promise<Approval> {
    return this.object<Approval>('POST', `${groupPath(groupId)}/approvals`, { user_id: userId })
  }

  verifications(groupId: number): Promise<Verification[]> {
    return this.list<Verification>(`${groupPath(groupId)}/verifications`)
  }

  verify(groupId: number, userId: number): Promise<Verification> {
    return this.object<Verification>('POST', `${groupPath(groupId)}/verifications`, { user_id: userId })
  }

  roleDefinitions(groupId: number): Promise<RoleDefinition[]> {
    return this.list<RoleDefinition>(`${groupPath(groupId)}/roleDefinitions`)
  }

  addRoleDefinition(groupId: number, def: { name: string; desc: string; weight: number }): Promise<RoleDefinition> {
    return this.object<RoleDefinition>('POST', `${groupPath(groupId)}/roleDefinitions`, def)
  }

  async updateRoleDefinition(
    groupId: number,
    id: number,
    def: { name: string; desc: string; weight: number },
  ): Promise<void> {
    await this.client.request('PUT', `${groupPath(groupId)}/roleDefinitions/${id}`, { id, ...def })
  }

  async deleteRoleDefinition(groupId: number, id: number): Promise<void> {
    await this.client.request('DELETE', `${groupPath(groupId)}/roleDefinitions/${id}`)
  }

  roles(groupId: number): Promise<Role[]> {
    return this.list<Role>(`${groupPath(groupId)}/roles`)
  }

  assignRole(groupId: number, userId: number, roleDefinitionId: number): Promise<Role> {
    return this.object<Role>('POST', `${groupPath(groupId)}/roles`, {
      user_id: userId,
      role_definition_id: roleDefinitionId,
    })
  }

  async removeRole(groupId: number, id: number): Promise<void> {
    await this.client.request('DELETE', `${groupPath(groupId)}/roles/${id}`)
  }

  // The modules of the learning-material course; the service answers null
  // when the course has no modules.
  educationalResources(): Promise<EducationalResourceModule[]> {
    return this.list<EducationalResourceModule>('/educationalResources')
  }
}

function groupPath(groupId: number): string {
  if (!Number.isSafeInteger(groupId) || groupId < 0) throw new ApiError('badReply', 0, `bad group id ${groupId}`)
  return `/groups/${groupId}`
}
