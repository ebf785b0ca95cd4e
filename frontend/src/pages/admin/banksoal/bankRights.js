// The owner rule of the bank pages: the bank's owner and admins manage a
// bank (edit, switch, duplicate, back up, delete); collaborators only read
// it and write its questions.
export function canManageBank(user, bank) {
  if (!user || !bank) return false
  if (user.role === 'admin') return true
  return user.id !== undefined && user.id !== null && String(bank.owner_id) === String(user.id)
}
